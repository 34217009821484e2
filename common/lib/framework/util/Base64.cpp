// Base64 (RFC 4648 alphabet) between ByteBuffers and Strings.
#include <string>

#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kSkip = -2;
constexpr int kStop = -1;

struct DecodeTable {
    int value[256];
    DecodeTable() {
        // Bytes not set below stay kStop, so the decoder ends at them instead of skipping them.
        for (int& v : value) v = kStop;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
        for (unsigned char c : {'\t', '\n', '\r', ' '}) value[c] = kSkip;
    }
};

// Next significant byte: its 6-bit value, kStop for a byte outside the alphabet, -3 for '=' and -4 at the end.
int next(const unsigned char* p, int n, int& i) {
    static const DecodeTable table;
    while (i < n) {
        // i moves past the byte even when it ends the search, so successive calls walk the text
        // once.
        const unsigned char c = p[i++];
        if (c == '=') return -3;
        const int v = table.value[c];
        if (v != kSkip) return v;
    }
    return -4;
}

}  // namespace

String base64_encode(const ByteBuffer& bytes, int lineLength) {
    if (bytes.is_empty()) return String();
    std::string out;
    int column = 0;
    auto put = [&](char c) {
        out.push_back(c);
        // Padding counts towards the column too. The break follows a full line at once, so text
        // that exactly fills its last line ends with a newline; a lineLength of 0 or less gives no
        // breaks.
        if (lineLength > 0 && ++column == lineLength) {
            out.push_back('\n');
            column = 0;
        }
    };
    const uint8_t* p = bytes.data();
    const int n = bytes.size();
    // Missing bytes of the last group count as zero bits, and '=' marks their places: the single
    // byte 0x4D gives the indexes 19 and 16, hence "TQ==".
    for (int i = 0; i < n; i += 3) {
        const uint32_t b0 = p[i];
        const uint32_t b1 = i + 1 < n ? p[i + 1] : 0;
        const uint32_t b2 = i + 2 < n ? p[i + 2] : 0;
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(i + 1 < n ? kAlphabet[((b1 & 0xF) << 2) | (b2 >> 6)] : '=');
        put(i + 2 < n ? kAlphabet[b2 & 0x3F] : '=');
    }
    return String(out.data(), static_cast<int>(out.size()));
}

// Reads four characters per group and returns the bytes gathered when it meets padding, a foreign
// byte or the end. Bad input raises no error here, and a group cut short without '=' adds nothing.
ByteBuffer base64_decode(const String& text) {
    if (text.is_empty()) return ByteBuffer();
    int n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.ansi(&n));
    std::string out;
    int i = 0;
    for (;;) {
        const int a = next(p, n, i);
        if (a < 0) break;
        const int b = next(p, n, i);
        if (b < 0) break;
        const int c = next(p, n, i);
        // Must come before the c < 0 test, because the padding code is negative as well. For
        // "TQ==", (19 << 2) | (16 >> 4) gives back 0x4D.
        if (c == -3) {
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            break;
        }
        if (c < 0) break;
        const int d = next(p, n, i);
        // One '=' means two bytes: "TWE=" has the values 19, 22 and 4, which give 0x4D and 0x61.
        if (d == -3) {
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            out.push_back(static_cast<char>(((b & 0xF) << 4) | (c >> 2)));
            break;
        }
        if (d < 0) break;
        out.push_back(static_cast<char>((a << 2) | (b >> 4)));
        out.push_back(static_cast<char>(((b & 0xF) << 4) | (c >> 2)));
        out.push_back(static_cast<char>(((c & 3) << 6) | d));
    }
    return ByteBuffer(out.data(), static_cast<int>(out.size()));
}

}  // namespace Korvath::Util
