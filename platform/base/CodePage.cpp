/*
 * Converts between Windows-1252, UTF-16 and UTF-8 without shared mutable state. The 1252 side
 * works unit by unit through one 32-entry table, read forwards by index and backwards by search.
 * The UTF-8 side passes through single code points: a strict decoder feeds the surrogate writer,
 * and the surrogate reader feeds the byte writer. Strict conversions return nullopt for the whole
 * text at the first bad character, so callers that need some output must choose a fallback.
 */
#include "platform/base/CodePage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {
// Windows-1252 bytes 0x80..0x9F; the five bytes without a character map to their C1 code points.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t byteToWide(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
    return b;
}

// Of the units 0x80 to 0x9F, only the five that stand for themselves in the table convert back:
// 0x81 gives byte 0x81, but 0x80 gives nullopt because that byte belongs to 0x20AC.
std::optional<char> wideToByte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    return std::nullopt;
}
}  // namespace

void ansiToWideInto(std::string_view ansi, char16_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    // ASCII stands for the same code units: sixteen bytes at a time while no byte has its high bit set (a
    // token's Base64 text, an approval's XML).
    const __m128i zero = _mm_setzero_si128();
    // i never passes the size, so the unsigned subtraction cannot wrap. The loads and stores are
    // the unaligned forms, as neither pointer has to be aligned.
    for (; ansi.size() - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ansi.data() + i));
        // The mask collects the sixteen high bits; one set bit ends the fast path for good, and
        // the byte loop below converts this block and all that follows.
        if (_mm_movemask_epi8(v) != 0) break;
        // Interleaving with zero bytes widens each byte to a little-endian 16-bit unit, low eight
        // first, then high eight.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < ansi.size(); ++i) out[i] = byteToWide(static_cast<unsigned char>(ansi[i]));
}

bool wideToAnsiInto(std::u16string_view wide, char* out) {
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        char b;
        if (c < 0x80) {
            b = static_cast<char>(c);
        } else {
            const auto mapped = wideToByte(c);
            // The units before the failing one have already been written to `out`, so its content
            // is partial after false.
            if (!mapped) return false;
            b = *mapped;
        }
        if (out) out[i] = b;
    }
    return true;
}

std::u16string ansiToWide(std::string_view ansi) {
    std::u16string out(ansi.size(), u'\0');
    ansiToWideInto(ansi, out.data());
    return out;
}

std::optional<std::string> wideToAnsi(std::u16string_view wide) {
    std::string out(wide.size(), '\0');
    if (!wideToAnsiInto(wide, out.data())) return std::nullopt;
    return out;
}

std::string wideToAnsiLossy(std::u16string_view wide, char replacement) {
    std::string out;
    out.reserve(wide.size());
    for (char16_t c : wide) out.push_back(wideToByte(c).value_or(replacement));
    return out;
}

std::optional<char32_t> decodeUtf8(std::string_view text, size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    int extra;
    char32_t c;
    if (b0 < 0x80) { ++pos; return b0; }
    if ((b0 & 0xE0) == 0xC0) { extra = 1; c = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; c = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; c = b0 & 0x07; }
    else return std::nullopt;
    // The last continuation byte sits at pos + extra and must lie inside the text; pos itself
    // moves only on success.
    if (pos + extra >= text.size()) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    // Smallest value that needs each sequence length, indexed by the number of continuation bytes.
    // C0 80 decodes to 0, below 0x80, and is refused as overlong.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    pos += extra + 1;
    return c;
}

std::optional<std::u16string> utf8ToWide(std::string_view s) {
    std::u16string out;
    // Enough for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto cp = decodeUtf8(s, i);
        if (!cp) return std::nullopt;
        appendCodePoint(out, *cp);
    }
    return out;
}

void appendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The offset above 0x10000 is split into two ten-bit halves: U+1F600 leaves 0xF600, giving
        // D83D and DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
}

std::optional<std::string> wideToUtf8(std::u16string_view w) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed by a low one; the pair is consumed together, hence
            // the extra increment below.
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// The lead byte carries the length mark and top bits, each later byte six more: U+20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace platform
