/*
 * Converts between UTF-8 and UTF-16 with loops that count and write in one pass: with a null out
 * nothing is stored and the result is the size needed. utf8_to_string relies on this, running the
 * decoder once to size its buffer and again to fill it. No terminator is written, and a full out
 * ends the loop with the count so far.
 */
#include "common/lib/framework/util/Utf8.h"

#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/String.h"

#include <string>

namespace Korvath::Util {

namespace {

int trailingBytes(uint8_t lead) {
    // A stray continuation byte also lands here and decodes as a unit of its own value.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Each entry is the sum of the marker bits left in value by a sequence of that length. For C3 A9,
// (0xC3 << 6) + 0xA9 is 0x3169, and taking off 0x3080 leaves 0xE9.
constexpr uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u};

}  // namespace

int utf8_to_utf16(const uint8_t* text, int n, char16_t* out, int outCapacity) {
    int produced = 0;
    int i = 0;
    while (i < n) {
        const int extra = trailingBytes(text[i]);
        // Checked before the bytes are read: a lone C3 at the end has extra = 1 and throws.
        if (i + extra >= n) throw ConversionFailed(28, 27);
        uint32_t value = 0;
        for (int k = 0; k <= extra; ++k) value = (value << 6) + text[i + k];
        value -= kOffsets[extra];
        i += extra + 1;
        if (out && produced >= outCapacity) return produced;
        if (value > 0xFFFF) throw ConversionFailed(28, 27);
        if (out) out[produced] = static_cast<char16_t>(value);
        ++produced;
    }
    return produced;
}

String utf8_to_string(const uint8_t* text, int n) {
    const int units = utf8_to_utf16(text, n, nullptr, 0);
    if (units == 0) return String();
    std::u16string wide(static_cast<size_t>(units), u'\0');
    utf8_to_utf16(text, n, wide.data(), units);
    return String(wide.data(), units);
}

int utf16_to_utf8(const char16_t* text, int n, char* out, int outCapacity) {
    int produced = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600. An unpaired surrogate
            // skips this step and takes the three-byte form below.
            cp = (cp - 0xD800) * 0x400 + (text[i + 1] - 0xDC00u) + 0x10000;
            ++i;
        }
        char bytes[4];
        int len;
        if (cp < 0x80) {
            bytes[0] = static_cast<char>(cp);
            len = 1;
        } else if (cp < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp > 0xFFFF) {
            bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
            bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 4;
        } else {
            bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
            bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 3;
        }
        if (out) {
            // The whole sequence must fit, so a character is never written in part.
            if (produced + len > outCapacity) return produced;
            for (int k = 0; k < len; ++k) out[produced + k] = bytes[k];
        }
        produced += len;
    }
    return produced;
}

}  // namespace Korvath::Util
