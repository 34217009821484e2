#include "common/lib/util/Base64.h"

#include <array>
#include <limits>
#include <new>
#include <string_view>

namespace Meridane::Util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kSkip = -1;
constexpr int8_t kOutside = -2;   // "=" and every other byte outside the alphabet
constexpr int kEnd = -3;
constexpr int kPad = -4;

constexpr std::array<int8_t, 256> makeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = kOutside;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    table['\t'] = table['\n'] = table['\r'] = table[' '] = kSkip;
    return table;
}

constexpr std::array<int8_t, 256> kTable = makeTable();

class Reader {
public:
    Reader(const char* text, int n) : text_(text), n_(n) {}

    // The next significant character's value, or kEnd, kPad, kOutside.
    int next() {
        while (pos_ < n_) {
            const auto byte = static_cast<uint8_t>(text_[pos_++]);
            if (byte == '=') return kPad;
            const int8_t value = kTable[byte];
            if (value != kSkip) return value;
        }
        return kEnd;
    }

    // The next four characters as one 24-bit group when all of them are in the alphabet, as almost every
    // group of a text is; false (nothing read) otherwise.
    bool nextPlainGroup(uint32_t& group) {
        if (n_ - pos_ < 4) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(text_ + pos_);
        const int a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
        if ((a | b | c | d) < 0) return false;
        group = static_cast<uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
        pos_ += 4;
        return true;
    }

private:
    const char* text_;
    int n_;
    int pos_ = 0;
};

}  // namespace

namespace {

// Room for the text of n bytes; throws bad_alloc past what a String can hold.
int64_t encodedRoom(int64_t n) {
    const int64_t room = 4 * n / 3 + n % 3 + 2;
    if (room > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    return room;
}

int encodeInto(const uint8_t* in, int64_t n, char* out) {
    int written = 0;
    int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[written++] = kAlphabet[(group >> 18) & 0x3F];
        out[written++] = kAlphabet[(group >> 12) & 0x3F];
        out[written++] = kAlphabet[(group >> 6) & 0x3F];
        out[written++] = kAlphabet[group & 0x3F];
    }
    if (n - i == 1) {
        out[written++] = kAlphabet[in[i] >> 2];
        out[written++] = kAlphabet[(in[i] & 0x3) << 4];
        out[written++] = '=';
        out[written++] = '=';
    } else if (n - i == 2) {
        out[written++] = kAlphabet[in[i] >> 2];
        out[written++] = kAlphabet[((in[i] & 0x3) << 4) | (in[i + 1] >> 4)];
        out[written++] = kAlphabet[(in[i + 1] & 0xF) << 2];
        out[written++] = '=';
    }
    return written;
}

}  // namespace

String base64_encode(const ByteBuffer& bytes) {
    const int64_t n = bytes.size();
    if (n == 0) return String();
    String result;
    char* out = result.out_buffer_ansi(static_cast<int>(encodedRoom(n)));
    result.commit(encodeInto(bytes.data(), n, out));
    return result;
}

std::string base64_encode_ansi(const ByteBuffer& bytes) {
    const int64_t n = bytes.size();
    if (n == 0) return std::string();
    std::string out(static_cast<size_t>(encodedRoom(n)), '\0');
    out.resize(static_cast<size_t>(encodeInto(bytes.data(), n, out.data())));
    return out;
}

ByteBuffer base64_decode_ansi(std::string_view text) {
    if (text.empty()) return ByteBuffer();
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
    Reader reader(text.data(), static_cast<int>(text.size()));
    // Every 4 significant characters give at most 3 bytes; a padded final group gives fewer than 3.
    ByteBuffer result(static_cast<int>(text.size() / 4 * 3 + 2));
    uint8_t* out = result.begin();
    int written = 0;
    for (;;) {
        uint32_t group;
        if (reader.nextPlainGroup(group)) {
            out[written++] = static_cast<uint8_t>(group >> 16);
            out[written++] = static_cast<uint8_t>(group >> 8);
            out[written++] = static_cast<uint8_t>(group);
            continue;
        }
        const int first = reader.next();
        if (first < 0) break;
        const int second = reader.next();
        if (second < 0) break;
        const int third = reader.next();
        if (third == kPad) {
            out[written++] = static_cast<uint8_t>((first << 2) | (second >> 4));
            break;
        }
        if (third < 0) break;
        const int fourth = reader.next();
        if (fourth == kPad) {
            out[written++] = static_cast<uint8_t>((first << 2) | (second >> 4));
            out[written++] = static_cast<uint8_t>(((second & 0xF) << 4) | (third >> 2));
            break;
        }
        if (fourth < 0) break;
        out[written++] = static_cast<uint8_t>((first << 2) | (second >> 4));
        out[written++] = static_cast<uint8_t>(((second & 0xF) << 4) | (third >> 2));
        out[written++] = static_cast<uint8_t>(((third & 3) << 6) | fourth);
    }
    result.resize(written);
    return result;
}

ByteBuffer base64_decode(const String& text) {
    if (text.empty()) return ByteBuffer();
    return base64_decode_ansi(std::string_view(text.ansi(), static_cast<size_t>(text.length())));
}

}  // namespace Meridane::Util
