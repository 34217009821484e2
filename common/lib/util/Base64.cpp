#include "common/lib/util/Base64.h"

#include <array>
#include <bit>
#include <cstring>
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

// A byte's 6 bits already in their place of a 24-bit group, one table per place, so that a group of four
// letters is four lookups or'ed together. A byte outside the alphabet sets kNotLetter.
constexpr uint32_t kNotLetter = 0x80000000u;

constexpr std::array<uint32_t, 256> makePlaced(int shift) {
    std::array<uint32_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = kTable[b] >= 0 ? static_cast<uint32_t>(kTable[b]) << shift : kNotLetter;
    return table;
}

constexpr std::array<uint32_t, 256> kPlaced0 = makePlaced(18), kPlaced1 = makePlaced(12), kPlaced2 = makePlaced(6),
                                    kPlaced3 = makePlaced(0);

// The group of four letters at p, or a value with kNotLetter set when any of them is not a letter.
inline uint32_t letterGroup(const uint8_t* p) { return kPlaced0[p[0]] | kPlaced1[p[1]] | kPlaced2[p[2]] | kPlaced3[p[3]]; }

// The three bytes of a group, written as four (the fourth is junk the next group or the final size drops).
inline void putGroup(uint8_t* out, uint32_t group) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                              static_cast<uint8_t>(group), 0};
    std::memcpy(out, bytes, 4);
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Two groups of letters at p as their six bytes, written as eight (the last two are junk for the bytes
// after them to overwrite); false (nothing written) when any of the eight is not a letter.
inline bool putLetterPair(const uint8_t* p, uint8_t* out) {
    const uint32_t first = letterGroup(p), second = letterGroup(p + 4);
    if ((first | second) & kNotLetter) return false;
    const uint64_t bytes = __builtin_bswap64((static_cast<uint64_t>(first) << 40) | (static_cast<uint64_t>(second) << 16));
    std::memcpy(out, &bytes, 8);
    return true;
}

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

    // Decodes the groups of four letters from here on, as almost every group of a text is, into out (which
    // has room for two bytes more); stops before the first group with any other byte. Returns the bytes
    // written.
    int plainGroups(uint8_t* out) {
        const auto* p = reinterpret_cast<const uint8_t*>(text_ + pos_);
        const auto* const start = p;
        const auto* const end = reinterpret_cast<const uint8_t*>(text_ + n_);
        uint8_t* o = out;
        if constexpr (kLittleEndian)
            for (; end - p >= 8 && putLetterPair(p, o); p += 8, o += 6) {
            }
        for (; end - p >= 4; p += 4, o += 3) {
            const uint32_t group = letterGroup(p);
            if (group & kNotLetter) break;
            putGroup(o, group);
        }
        pos_ += static_cast<int>(p - start);
        return static_cast<int>(o - out);
    }

private:
    const char* text_;
    int n_;
    int pos_ = 0;
};

// Two characters per entry, for the 12 bits they encode.
constexpr std::array<uint16_t, 4096> makePairs() {
    std::array<uint16_t, 4096> table{};
    for (int i = 0; i < 4096; ++i) {
        // In memory order: the character of the high 6 bits first.
        const auto hi = static_cast<uint8_t>(kAlphabet[i >> 6]), lo = static_cast<uint8_t>(kAlphabet[i & 0x3F]);
        table[i] = static_cast<uint16_t>(kLittleEndian ? hi | (lo << 8) : (hi << 8) | lo);
    }
    return table;
}

constexpr std::array<uint16_t, 4096> kPairs = makePairs();

// Room for the text of n bytes; throws bad_alloc past what a String can hold.
int64_t encodedRoom(int64_t n) {
    const int64_t room = 4 * n / 3 + n % 3 + 2;
    if (room > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    return room;
}

int encodeInto(const uint8_t* in, int64_t n, char* out) {
    char* o = out;
    int64_t i = 0;
    if constexpr (kLittleEndian)
        for (; i + 8 <= n; i += 6, o += 8) {
            // Six bytes, the first in the highest bits, as four 12-bit indexes.
            uint64_t word;
            std::memcpy(&word, in + i, 8);
            word = __builtin_bswap64(word);
            const uint64_t chars = static_cast<uint64_t>(kPairs[(word >> 52) & 0xFFF]) |
                                   static_cast<uint64_t>(kPairs[(word >> 40) & 0xFFF]) << 16 |
                                   static_cast<uint64_t>(kPairs[(word >> 28) & 0xFFF]) << 32 |
                                   static_cast<uint64_t>(kPairs[(word >> 16) & 0xFFF]) << 48;
            std::memcpy(o, &chars, 8);
        }
    for (; i + 3 <= n; i += 3, o += 4) {
        const uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        const uint16_t chars[2] = {kPairs[group >> 12], kPairs[group & 0xFFF]};
        std::memcpy(o, chars, 4);
    }
    if (n - i == 1) {
        *o++ = kAlphabet[in[i] >> 2];
        *o++ = kAlphabet[(in[i] & 0x3) << 4];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        *o++ = kAlphabet[in[i] >> 2];
        *o++ = kAlphabet[((in[i] & 0x3) << 4) | (in[i + 1] >> 4)];
        *o++ = kAlphabet[(in[i + 1] & 0xF) << 2];
        *o++ = '=';
    }
    return static_cast<int>(o - out);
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
    // Every 4 significant characters give at most 3 bytes; a padded final group gives fewer than 3. The 2
    // spare bytes take what the group decoders write past the last group.
    ByteBuffer result(static_cast<int>(text.size() / 4 * 3 + 2));
    uint8_t* out = result.begin();
    int written = 0;
    for (;;) {
        written += reader.plainGroups(out + written);
        // A group with white space, padding or the end in it, read character by character.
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

bool base64_decode_strict(std::string_view text, ByteBuffer& out) {
    out = ByteBuffer();
    if (text.empty() || text.size() % 4 != 0) return false;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t groups = text.size() / 4;
    // "=" only as the last one or two characters; the bits it leaves over are not looked at.
    const int padding = p[text.size() - 1] != '=' ? 0 : p[text.size() - 2] != '=' ? 1 : 2;
    uint8_t lastGroup[4] = {p[text.size() - 4], p[text.size() - 3], p[text.size() - 2], p[text.size() - 1]};
    for (int k = 4 - padding; k < 4; ++k) lastGroup[k] = 'A';   // the value 0
    const int size = static_cast<int>(groups * 3) - padding;
    ByteBuffer bytes(size);
    uint8_t* o = bytes.begin();
    // The bytes written past a group's own fall into those of the groups after it, written later: a pair
    // of groups writes two, so it stops two groups before the last (whose bytes may be one).
    size_t g = 0;
    if constexpr (kLittleEndian)
        for (; g + 3 < groups; g += 2, p += 8, o += 6)
            if (!putLetterPair(p, o)) return false;
    for (; g + 1 < groups; ++g, p += 4, o += 3) {
        const uint32_t group = letterGroup(p);
        if (group & kNotLetter) return false;
        putGroup(o, group);
    }
    const uint32_t group = letterGroup(lastGroup);
    if (group & kNotLetter) return false;
    const uint8_t tail[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                             static_cast<uint8_t>(group)};
    std::memcpy(o, tail, static_cast<size_t>(3 - padding));
    out = std::move(bytes);
    return true;
}

}  // namespace Meridane::Util
