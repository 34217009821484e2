/*
 * Converts between UTF-8 and UTF-16 by decoding one code point at a time and encoding it again.
 * Both directions accept any input: what cannot be decoded becomes U+FFFD and the loop goes on
 * behind it, so neither reports an error. Zero characters are converted like any other, since the
 * length comes from the string object and not from a terminator.
 */
#include "project/xol/control/settings/Utf8Conversion.h"

#include "platform/base/CodePage.h"

namespace Bridge {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

std::u16string utf8_to_wide(const std::string& text) {
    std::u16string out;
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes, the
    // longest being four bytes for a surrogate pair.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // Expected length and the range of the second byte (which excludes overlong forms and surrogates).
        int length = 0;
        // Only the second byte has a narrowed range; later ones use 80 to BF. After E0 it starts
        // at A0, so E0 80 is refused as overlong; after ED it ends at 9F, which keeps out D800 to
        // DFFF; after F4 it ends at 8F, which keeps the result at or below U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b == 0xE0) { length = 3; low = 0xA0; }
        else if (b >= 0xE1 && b <= 0xEF) { length = 3; if (b == 0xED) high = 0x9F; }
        else if (b == 0xF0) { length = 4; low = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) length = 4;
        else if (b == 0xF4) { length = 4; high = 0x8F; }
        // No sequence starts with 80 to C1 or F5 to FF. Each such byte is replaced on its own.
        if (length == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the first byte: 1F for two bytes, 0F for three, 07
        // for four. C3 A9 starts with 3, then (3 << 6) | 29 gives E9, the letter é.
        char32_t c = b & (0xFF >> (length + 1));
        int used = 1;
        // Stops at the end of the text or at the first byte that does not fit, with `used`
        // counting the bytes accepted so far, the first included.
        for (; used < length && i + used < n; ++used) {
            const unsigned char next = s[i + used];
            const unsigned char lo = used == 1 ? low : 0x80, hi = used == 1 ? high : 0xBF;
            if (next < lo || next > hi) break;
            c = (c << 6) | (next & 0x3F);
        }
        if (used < length) {
            // The maximal valid prefix becomes one replacement character.
            out.push_back(kReplacement);
            // The byte that did not fit is not skipped, as it may start a character: C3 41 becomes
            // U+FFFD and "A". E2 82 at the end of the text becomes a single U+FFFD.
            i += used;
            continue;
        }
        platform::appendCodePoint(out, c);
        i += length;
    }
    return out;
}

// Units outside the surrogate range are code points already. The reserved size is only a starting
// point, since one unit can take up to three bytes.
std::string wide_to_utf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The length is tested before the next unit is read, so a high surrogate at the very end
        // falls to the branch below and is replaced.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600. The
            // extra step of i then passes over the low half, which would otherwise be replaced as
            // unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        platform::appendUtf8(out, c);
    }
    return out;
}

}  // namespace Bridge
