/*
 * Tests whether text can stand in XML as an element name or as character data. Both public tests
 * walk the UTF-16 units through eachCodePoint, which joins surrogate pairs and stops at the first
 * code point that the test passed in rejects. No state is kept between calls.
 */
#include "common/lib/framework/profile/XmlText.h"

namespace Korvath::XML {

namespace {

bool isNameStart(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD);
}

bool isNameChar(char32_t c) {
    return isNameStart(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Code points of the text; false for an unpaired surrogate.
template <typename F>
bool eachCodePoint(const Korvath::Util::String& text, F f) {
    for (int i = 0; i < text.length(); ++i) {
        char32_t c = text.at(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.length()) return false;
            const char32_t low = text.at(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (!f(c, i)) return false;
    }
    return true;
}

}  // namespace

bool isXmlName(const Korvath::Util::String& name) {
    // The walk below returns true when there is nothing to test, so an empty name must be refused
    // first.
    if (name.is_empty()) return false;
    bool first = true;
    // Only the first code point must meet the narrower start rule: "a-1" passes, "1a" does not.
    return eachCodePoint(name, [&](char32_t c, int) {
        const bool ok = first ? isNameStart(c) : isNameChar(c);
        first = false;
        return ok;
    });
}

bool isXmlCharData(const Korvath::Util::String& text) {
    // Empty text passes, as does text made only of tabs and line breaks.
    return eachCodePoint(text, [](char32_t c, int) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
    });
}

}  // namespace Korvath::XML
