/*
 * Compares and converts zero-terminated or counted UTF-16 text by code unit, without any locale.
 */
#include "platform/base/Text.h"

namespace platform {

size_t u16len(const char16_t* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Both pointers must be non-null; a text that is a prefix of the other sorts first, as its zero is
// lower.
int u16cmp(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

char16_t u16upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    // 0xF7 is the division sign, not a letter. 0xFF is left alone because its capital lies outside
    // Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}

char16_t u16lower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

int u16icmp(std::u16string_view a, std::u16string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = u16upper(a[i]), y = u16upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::u16string fromAscii(std::string_view ascii) {
    std::u16string out;
    out.reserve(ascii.size());
    // Through unsigned char 0xE9 becomes 0x00E9; a signed char would extend to 0xFFE9.
    for (unsigned char c : ascii) out.push_back(c);
    return out;
}

}  // namespace platform
