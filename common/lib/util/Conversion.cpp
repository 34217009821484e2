/*
 * Converts between UTF-16 units and the ANSI and UTF-8 byte forms. The two UTF-8 codec functions
 * serve two kinds of call: with a null output they only count, and with a buffer they fill it, so
 * a caller can size the buffer first. utf8_to_string makes both passes itself. Malformed UTF-8
 * goes through one helper that throws ConversionFailed.
 */
#include "common/lib/util/Conversion.h"

#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "common/lib/util/Exception.h"
#include "platform/base/CodePage.h"

namespace Meridane::Util {

namespace {

// Catalog ids in category 0 for the encoding names; ConversionFailed looks them up for its
// message.
constexpr int kAnsi = 26;
constexpr int kUnicode = 27;
constexpr int kUtf8 = 28;

[[noreturn]] void badUtf8() { throw ConversionFailed(kUtf8, kUnicode); }

// Trailing bytes announced by a lead byte; -1 for a continuation byte standing alone.
int trailingBytes(uint8_t lead) {
    if (lead < 0x80) return 0;
    if (lead < 0xC0) return -1;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    // Leads with three or more trailing bytes are measured but never yield a unit: their smallest
    // value is 0x10000, so utf8_to_utf16 throws unless the output is full first.
    if (lead < 0xFC) return 4;
    return 5;
}

// Smallest value that needs the given number of trailing bytes; anything below is an overlong form.
constexpr uint32_t kSmallest[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

}  // namespace

int wide_to_ansi(const char16_t* text, int n, char* out) {
    if (n <= 0) return 0;
    if (!platform::wideToAnsiInto(std::u16string_view(text, static_cast<size_t>(n)), out))
        throw ConversionFailed(kUnicode, kAnsi);
    return n;
}

int ansi_to_wide(const char* text, int n, char16_t* out) {
    if (n <= 0) return n < 0 ? 0 : n;
    if (out) platform::ansiToWideInto(std::string_view(text, static_cast<size_t>(n)), out);
    return n;
}

int utf8_to_utf16(const uint8_t* text, int n, char16_t* out, int outCapacity) {
    int produced = 0;
    int i = 0;
    while (i < n) {
        const uint8_t lead = text[i];
        const int trail = trailingBytes(lead);
        // Tested before any trailing byte is read, so a sequence cut off at the end does not lead
        // to a read past n.
        if (trail < 0 || trail > n - i - 1) badUtf8();
        // Keeps the payload bits of the lead. For E2 82 AC the mask is 0x0F and the value goes
        // from 0x2 to 0x82 to 0x20AC.
        uint32_t value = trail == 0 ? lead : (lead & (0x3Fu >> trail));
        for (int k = 1; k <= trail; ++k) {
            const uint8_t b = text[i + k];
            if ((b & 0xC0) != 0x80) badUtf8();
            value = (value << 6) | (b & 0x3Fu);
        }
        // C0 80 decodes to 0, which is below 0x80, and is refused as overlong.
        if (value < kSmallest[trail]) badUtf8();
        i += trail + 1;
        if (out && produced >= outCapacity) return produced;
        if (value > 0xFFFF) badUtf8();
        if (out) out[produced] = static_cast<char16_t>(value);
        ++produced;
    }
    return produced;
}

String utf8_to_string(const uint8_t* text, int n) {
    // This pass also checks the bytes, so malformed input throws before the String is sized.
    const int units = utf8_to_utf16(text, n, nullptr, 0);
    String result;
    result.resize(units);
    if (units > 0) utf8_to_utf16(text, n, result.access(), units);
    return result;
}

String utf8_to_string(const char* text, int n) {
    return utf8_to_string(reinterpret_cast<const uint8_t*>(text), n);
}

int utf16_to_utf8(const char16_t* text, int n, char* out, int outCapacity) {
    int64_t written = 0;
    int i = 0;
    while (i < n) {
        uint32_t cp = text[i++];
        if (cp >= 0xD800 && cp <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            // D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600, which takes four bytes.
            cp = (cp - 0xD800) * 0x400 + (text[i++] - 0xDC00u) + 0x10000;
        }
        const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp > 0xFFFF ? 4 : 3;
        if (out) {
            // Stops in front of a whole character, so no partial sequence is written.
            if (written + bytes > outCapacity) break;
            char* p = out + written;
            switch (bytes) {
            case 1:
                p[0] = static_cast<char>(cp);
                break;
            case 2:
                p[0] = static_cast<char>(0xC0 | (cp >> 6));
                p[1] = static_cast<char>(0x80 | (cp & 0x3F));
                break;
            case 3:
                p[0] = static_cast<char>(0xE0 | (cp >> 12));
                p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                p[2] = static_cast<char>(0x80 | (cp & 0x3F));
                break;
            default:
                p[0] = static_cast<char>(0xF0 | (cp >> 18));
                p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                p[3] = static_cast<char>(0x80 | (cp & 0x3F));
                break;
            }
        }
        written += bytes;
        // The 64-bit count can pass the int range without wrapping, so this test catches it before
        // the cast below.
        if (written > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    }
    return static_cast<int>(written);
}

}  // namespace Meridane::Util
