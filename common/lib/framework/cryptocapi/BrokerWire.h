#pragma once
// The broker's wire format over a fixed view: 4-byte integers in machine order, texts and blobs as a
// length and their bytes. Both directions check every length against what is left of the view, so
// a reply can never make the reader leave it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/lib/framework/util/ByteBuffer.h"

namespace Korvath::Crypto {

class BrokerWriter {
public:
    BrokerWriter(uint8_t* base, size_t size) : at_(base), left_(size) {}
    // False once something did not fit; later writes do nothing.
    bool u32(uint32_t v);
    bool u64(int64_t v);
    bool bytes(const void* data, size_t n);   // u32 length, then the bytes
    bool text(const std::string& s) { return bytes(s.data(), s.size()); }
    bool ok() const { return ok_; }

private:
    bool raw(const void* data, size_t n);
    uint8_t* at_;
    size_t left_;
    bool ok_ = true;
};

class BrokerReader {
public:
    BrokerReader(const uint8_t* base, size_t size) : at_(base), left_(size) {}
    // False (and nothing read) when the view ends first.
    bool u32(uint32_t& v);
    // A blob whose stated length exceeds what is left of the view is refused.
    bool blob(Korvath::Util::ByteBuffer& out);
    bool text(std::string& out);

private:
    const uint8_t* at_;
    size_t left_;
};

}  // namespace Korvath::Crypto
