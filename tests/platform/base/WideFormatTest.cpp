/*
 * Checks a printf-style formatter that follows the Windows rules for string widths, integer sizes
 * and return values. formatWide and formatNarrow give a whole string or no value, while vsnwprintf
 * fills a caller's buffer and returns a negative number when the text does not fit.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "platform/base/WideFormat.h"

using namespace platform;

TEST(WideFormat, MicrosoftConversionRules) {
    // %s takes text of the format's own width and %S the other width, so their meaning swaps in
    // the narrow format below.
    EXPECT_EQ(formatWide(u"%s|%S|%ls|%hs", u"wide", "narrow", u"wide2", "narrow2"), u"wide|narrow|wide2|narrow2");
    EXPECT_EQ(formatWide(u"%c%C", u'\u00E9', 'x'), u"\u00E9x");
    EXPECT_EQ(formatNarrow("%s|%S", "narrow", u"wide\u00E9"), "narrow|wide\xE9");
    // %ld is 32 bits as on Windows; ll and I64 are 64.
    EXPECT_EQ(formatWide(u"%ld %lu %lld %I64d %I64u", -1, 4294967295u, -5000000000LL, 7LL, 18446744073709551615ULL),
              u"-1 4294967295 -5000000000 7 18446744073709551615");
    EXPECT_EQ(formatWide(u"[%5d][%-5d][%05.1f][%x][%#X]", 42, 42, 3.14159, 255, 255), u"[   42][42   ][003.1][ff][0XFF]");
    EXPECT_EQ(formatWide(u"[%*s][%-4s][%.2s]", 4, u"ab", u"cd", u"efgh"), u"[  ab][cd  ][ef]");
    EXPECT_EQ(formatWide(u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
              u"(null) (null)");
    EXPECT_EQ(formatWide(u"100%%"), u"100%");
}

TEST(WideFormat, RefusesMalformedAndWritingConversions) {
    int n = 0;
    // %n would store a count through its argument, so the whole format is refused.
    EXPECT_FALSE(formatWide(u"%n", &n).has_value());
    EXPECT_FALSE(formatWide(u"%").has_value());
    EXPECT_FALSE(formatWide(u"%q", 1).has_value());
}

namespace {
// Mirrors a caller that grows its buffer until the text fits, with a fresh copy of the arguments each time.
std::u16string growingFormat(size_t start, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string buffer(start, u'\0');
    int n;
    for (;;) {
        va_list attempt;
        // A call uses up its va_list; without a new copy the second attempt would read past the
        // arguments.
        va_copy(attempt, args);
        n = vsnwprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        // -1 means too small and doubles the buffer; -2 ends the loop as an error. A text of 24
        // units started at 2 fits on reaching 32. The start must not be 0, since doubling would
        // leave it there.
        if (n >= 0 || n == -2) break;
        buffer.resize(buffer.size() * 2);
    }
    va_end(args);
    return n < 0 ? u"<error>" : buffer.substr(0, static_cast<size_t>(n));
}
}  // namespace

TEST(WideFormat, SmallCapacityReportsMinusOneAndRetriesSeeSameArguments) {
    EXPECT_EQ(growingFormat(2, u"%s-%d-%S-%s", u"first", 12345, "third", u"fourth"), u"first-12345-third-fourth");
    EXPECT_EQ(growingFormat(1, u"%%q"), u"%q");
    char16_t buf[4];
    const int exact = [](char16_t* b, size_t cap, const char16_t* f, ...) {
        va_list a;
        va_start(a, f);
        const int r = vsnwprintf(b, cap, f, a);
        va_end(a);
        return r;
    }(buf, 4, u"%s", u"abcd");
    EXPECT_EQ(exact, 4);   // exactly fits: no terminator, as _vsnwprintf
    EXPECT_EQ(std::u16string(buf, 4), u"abcd");
}
