#pragma once
// The broker's wire format over a fixed view: 4-byte integers in machine order, texts and blobs as a
// length and their bytes. Both directions check every length against what is left of the view, so
// a reply can never make the reader leave it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/lib/framework/util/ByteBuffer.h"
#include "platform/crypt/SecretBytes.h"

namespace Korvath::Crypto {

// The broker answers with its request's code and this bit: a view that still holds the unread
// request (an event that answered nothing) is never taken for a reply.
constexpr uint32_t kBrokerReplyMarker = 0x80000000u;
// A reply: code with the marker, result, broker error, then the length of the payload that follows.
// The payload is read from exactly that many bytes and must be used up by the reply's fields.
constexpr size_t kBrokerReplyHeader = 16;

// Builds a request in memory of its own, wiped when it goes: requests carry pass phrases and keys.
class BrokerWriter {
public:
    BrokerWriter(platform::crypt::SecretBytes& out, size_t limit) : out_(out), limit_(limit) {}
    // False once something did not fit; later writes do nothing.
    bool u32(uint32_t v);
    bool u64(int64_t v);
    bool bytes(const void* data, size_t n);   // u32 length, then the bytes
    bool text(const std::string& s) { return bytes(s.data(), s.size()); }
    bool wide(const char16_t* s, size_t units);   // u32 count of UTF-16 units, then the units
    bool ok() const { return ok_; }
    size_t used() const { return out_.size(); }

private:
    bool raw(const void* data, size_t n);
    platform::crypt::SecretBytes& out_;
    size_t limit_;
    bool ok_ = true;
};

class BrokerReader {
public:
    BrokerReader(const uint8_t* base, size_t size) : base_(base), at_(base), left_(size) {}
    // False (and nothing read) when the view ends first.
    bool u32(uint32_t& v);
    // A blob whose stated length exceeds what is left of the view is refused.
    bool blob(Korvath::Util::ByteBuffer& out);
    // `n` bytes as they stand.
    bool take(uint32_t n, Korvath::Util::ByteBuffer& out);
    // A blob left where it is: *data points into the reply, valid while the reply is.
    bool blobInPlace(const uint8_t*& data, uint32_t& n);
    bool text(std::string& out);
    // A count of items each at least `minItemSize` bytes long: refused when that many cannot fit in
    // what is left, so a hostile count never drives an allocation.
    bool count(uint32_t& n, size_t minItemSize);
    // Bytes read from the base.
    size_t consumed() const { return static_cast<size_t>(at_ - base_); }
    bool atEnd() const { return left_ == 0; }

private:
    const uint8_t* base_;
    const uint8_t* at_;
    size_t left_;
};

}  // namespace Korvath::Crypto
