/*
 * Checks String::format, which replaces the text with formatted output: buffer growth, argument
 * types, arguments that point into the target itself, and refusal of bad formats or frozen
 * strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/lib/util/Exception.h"
#include "common/lib/util/String.h"
#include "tests/common/lib/util/TestText.h"

namespace Meridane::Util {
namespace {

using test::utf8;

TEST(StringFormat, GrowsFromASmallCapacityWithSeveralArguments) {
    String s(u"ab", 2);
    ASSERT_EQ(s.capacity(), 3);
    const std::u16string longWide(100, u'w');
    // The result has 127 characters and the capacity is 3, so the buffer must grow while the six
    // arguments still come out right.
    s.format(u"%s|%d|%S|%ls|%c|%08x", longWide.c_str(), -42, "narrow", u"wide", u'Z', 0xBEEFu);
    EXPECT_EQ(utf8(s), std::string(100, 'w') + "|-42|narrow|wide|Z|0000beef");
    EXPECT_GT(s.capacity(), s.length());
}

// Every length around the capacity boundaries, from the smallest capacity up.
TEST(StringFormat, EveryResultLengthFromASmallCapacity) {
    for (int n = 0; n <= 40; ++n) {
        const std::u16string text(static_cast<size_t>(n), u'x');
        String s(u"ab", 2);
        s.format(u"%s", text.c_str());
        EXPECT_EQ(s.view(), text) << n;
        // One unit more than the text, for the terminator.
        EXPECT_GE(s.capacity(), n + 1);
    }
}

// %ld and %lu read 32-bit arguments, even where the platform's long is wider.
TEST(StringFormat, LongIsThirtyTwoBits) {
    String s;
    s.format(u"%ld %lu", static_cast<int32_t>(-1), static_cast<uint32_t>(4294967295u));
    EXPECT_EQ(utf8(s), "-1 4294967295");
}

TEST(StringFormat, ArgumentTakenFromTheStringItself) {
    String s(u"self");
    // Both arguments point into the buffer being replaced, so it must stay intact until formatting
    // is done.
    s.format(u"[%s][%s]", s.c_str(), s.c_str());
    EXPECT_EQ(utf8(s), "[self][self]");
}

TEST(StringFormat, LeavesSharedCopiesAlone) {
    String s(u"original");
    const String copy(s);
    s.format(u"%d", 7);
    EXPECT_EQ(utf8(s), "7");
    EXPECT_EQ(utf8(copy), "original");
}

// The error must come before the old text is touched.
TEST(StringFormat, MalformedFormatStopsWithAnError) {
    String s(u"kept");
    EXPECT_THROW(s.format(u"%n", nullptr), DebugException);
    EXPECT_EQ(utf8(s), "kept");
}

TEST(StringFormat, FrozenStringRefusesToFormat) {
    String s;
    s.out_buffer_ansi(4);
    EXPECT_THROW(s.format(u"x"), StringFrozen);
}

}  // namespace
}  // namespace Meridane::Util
