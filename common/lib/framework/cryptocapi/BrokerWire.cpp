/*
 * Writes and reads integers and length-prefixed fields. The writer sends everything through raw,
 * where the limit is checked and a failure sticks, so a caller can write a whole request and ask
 * ok() once. The reader checks a length before it moves, so a refused field leaves at_ and left_
 * as they were.
 */
#include "common/lib/framework/cryptocapi/BrokerWire.h"

#include <cstring>

namespace Korvath::Crypto {

bool BrokerWriter::raw(const void* data, size_t n) {
    if (!ok_ || n > limit_ - out_.size()) return ok_ = false;
    const auto* p = static_cast<const uint8_t*>(data);
    if (n) out_.insert(out_.end(), p, p + n);
    return true;
}

bool BrokerWriter::u32(uint32_t v) { return raw(&v, 4); }
bool BrokerWriter::u64(int64_t v) { return raw(&v, 8); }

bool BrokerWriter::bytes(const void* data, size_t n) {
    if (n > 0xFFFFFFFFu) return ok_ = false;
    return u32(static_cast<uint32_t>(n)) && raw(data, n);
}

bool BrokerWriter::wide(const char16_t* s, size_t units) {
    // Keeps units * 2 within 32 bits.
    if (units > 0x7FFFFFFFu) return ok_ = false;
    return u32(static_cast<uint32_t>(units)) && raw(s, units * 2);
}

bool BrokerReader::u32(uint32_t& v) {
    if (left_ < 4) return false;
    std::memcpy(&v, at_, 4);
    at_ += 4;
    left_ -= 4;
    return true;
}

bool BrokerReader::take(uint32_t n, Korvath::Util::ByteBuffer& out) {
    // The second bound is there for the cast to int, which a larger length would not survive.
    if (n > left_ || n > 0x7FFFFFFFu) return false;
    out = Korvath::Util::ByteBuffer(at_, static_cast<int>(n));
    at_ += n;
    left_ -= n;
    return true;
}

bool BrokerReader::blobInPlace(const uint8_t*& data, uint32_t& n) {
    uint32_t v = 0;
    if (left_ < 4) return false;
    std::memcpy(&v, at_, 4);
    if (v > left_ - 4) return false;
    data = at_ + 4;
    n = v;
    at_ += 4 + static_cast<size_t>(v);
    left_ -= 4 + static_cast<size_t>(v);
    return true;
}

bool BrokerReader::blob(Korvath::Util::ByteBuffer& out) {
    uint32_t n = 0;
    if (left_ < 4) return false;
    std::memcpy(&n, at_, 4);
    if (n > left_ - 4) return false;
    at_ += 4;
    left_ -= 4;
    return take(n, out);
}

bool BrokerReader::count(uint32_t& n, size_t minItemSize) {
    uint32_t v = 0;
    if (left_ < 4) return false;
    std::memcpy(&v, at_, 4);
    // Dividing avoids a product that could overflow. With 40 bytes left and items of 16, 36 / 16
    // is 2, so a count of 3 is refused; a minItemSize of 0 turns the check off.
    if (minItemSize && v > (left_ - 4) / minItemSize) return false;
    at_ += 4;
    left_ -= 4;
    n = v;
    return true;
}

bool BrokerReader::text(std::string& out) {
    Korvath::Util::ByteBuffer b;
    if (!blob(b)) return false;
    out.assign(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
    return true;
}

}  // namespace Korvath::Crypto
