// Korvath::Util::String: search, trim, replace, numbers, forms, lending and sharing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/String.h"
#include "common/lib/framework/util/Utf8.h"

namespace {

using Korvath::Util::ConversionFailed;
using Korvath::Util::npos;
using Korvath::Util::OutOfRangeException;
using Korvath::Util::String;
using Korvath::Util::StringFrozen;

// Takes the length from the string, so embedded zero units and a wrong length show up in
// comparisons.
std::u16string u(const String& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }

// One text with the expected results of trimming on the left, on the right and on both sides. An
// empty set stands for white space.
struct TrimCase {
    const char16_t* text;
    const char16_t* set;
    const char16_t* left;
    const char16_t* right;
    const char16_t* both;
};

TEST(KorvathString, TrimsTheSetOrWhiteSpace) {
    // The set is a collection of units, not a prefix: with the set a and space, the left trim
    // removes two spaces and the a, leaving b and a space. White space includes U+3000, the
    // ideographic space.
    const TrimCase cases[] = {
        {u"  ab ", u"", u"ab ", u"  ab", u"ab"},
        {u"  ab ", u"a ", u"b ", u"  ab", u"b"},
        {u"\t\r\n ab\x3000", u"", u"ab\x3000", u"\t\r\n ab", u"ab"},
        {u" \t ", u"", u"", u"", u""},
        {u"", u"", u"", u"", u""},
        {u"xyx", u"x", u"yx", u"xy", u"y"},
    };
    for (const TrimCase& c : cases) {
        const String text(c.text);
        EXPECT_EQ(u(text.trim_left(String(c.set))), c.left) << std::string(text.utf8());
        EXPECT_EQ(u(text.trim_right(String(c.set))), c.right) << std::string(text.utf8());
        // trim changes its string, unlike trim_left and trim_right, which return a result and
        // leave the text alone. Hence the separate copy.
        String inPlace(c.text);
        inPlace.trim(String(c.set));
        EXPECT_EQ(u(inPlace), c.both) << std::string(text.utf8());
    }
}

// The count is the number of replacements made, which the call returns.
struct ReplaceCase {
    const char16_t* text;
    const char16_t* from;
    const char16_t* to;
    const char16_t* result;
    int count;
};

TEST(KorvathString, ReplacesEveryOccurrenceAndContinuesBehindTheInsertedText) {
    // In the first row aa is replaced at 0 and the search goes on at 2, where it matches again.
    // The result aa is not searched, so the count stays 2.
    const ReplaceCase cases[] = {
        {u"aaaa", u"aa", u"a", u"aa", 2},
        {u"abab", u"b", u"bb", u"abbabb", 2},  // the inserted text is not searched again
        {u"a\\b\\c", u"\\", u"/", u"a/b/c", 2},
        {u"abc", u"x", u"y", u"abc", 0},
        {u"abc", u"b", u"", u"ac", 1},
        {u"abc", u"", u"x", u"abc", 0},  // an empty search text makes no replacement
        {u"", u"", u"x", u"", 0},
    };
    for (const ReplaceCase& c : cases) {
        String text(c.text);
        EXPECT_EQ(text.replace_all(String(c.from), String(c.to)), c.count) << std::string(String(c.text).utf8());
        EXPECT_EQ(u(text), c.result);
    }
}

TEST(KorvathString, ReplaceLeavesSharingCopiesUntouched) {
    String text(u"a-b");
    const String copy(text);
    // Both strings share one buffer at this point, so the write has to separate them first.
    text.replace_all(String(u"-"), String(u"+"));
    EXPECT_EQ(u(copy), u"a-b");
    EXPECT_EQ(u(text), u"a+b");
}

// The meaning of pos depends on the direction: a start for find, the last unit to consider for
// rfind.
struct SearchCase {
    const char16_t* text;
    const char16_t* pattern;
    int pos;
    int expected;
};

TEST(KorvathString, RfindLooksWithinTheFirstPosPlusOneUnits) {
    // The whole match must lie in the first pos plus one units. With pos 2 in abcb that is abc, so
    // cb is not found, while pos 3 finds it at 2. The standard rfind limits the start of the match
    // instead. An empty pattern returns pos, or the length when pos is npos.
    const SearchCase cases[] = {
        {u"abcb", u"b", npos, 3}, {u"abcb", u"b", 2, 1},     {u"abcb", u"cb", 3, 2},   {u"abcb", u"cb", 2, npos},
        {u"abcb", u"x", npos, npos}, {u"abcb", u"", 2, 2},  {u"", u"", npos, 0},      {u"", u"a", npos, npos},
        {u"aaa", u"aa", npos, 1},  {u"abcb", u"abcb", 3, 0}, {u"abcb", u"abcbx", npos, npos},
    };
    for (const SearchCase& c : cases) {
        const String p(c.pattern);
        EXPECT_EQ(String(c.text).rfind(p.c_str(), c.pos, p.length()), c.expected)
            << std::string(String(c.text).utf8()) << " / " << std::string(p.utf8()) << " @ " << c.pos;
    }
    EXPECT_THROW(String(u"abc").rfind(u"a", 4, 1), OutOfRangeException);
}

TEST(KorvathString, FindFromAPosition) {
    // A start equal to the length is allowed but finds nothing, even for an empty pattern, where
    // the standard find would return the position.
    const SearchCase cases[] = {
        {u"abcabc", u"bc", 0, 1}, {u"abcabc", u"bc", 2, 4}, {u"abc", u"", 1, 1},
        {u"abc", u"", 3, npos},   {u"abc", u"c", 3, npos},  {u"abc", u"abcd", 0, npos},
    };
    for (const SearchCase& c : cases) EXPECT_EQ(String(c.text).find(String(c.pattern), c.pos), c.expected);
    try {
        // The length is 3, so 4 is the first start position that is out of range.
        String(u"abc").find(String(u"a"), 4);
        FAIL() << "no exception";
    } catch (const OutOfRangeException& e) {
        EXPECT_EQ(u(e.function()), u"String::check_range");
        EXPECT_EQ(e.line(), 2301);
        EXPECT_EQ(u(e.file()), u"common\\lib\\framework\\util\\src\\string");
    }
}

TEST(KorvathString, SetSearches) {
    // The argument is a set, so either separator counts; the backslash at 3 is the last of them.
    EXPECT_EQ(String(u"a/b\\c").find_last_of(String(u"/\\")), 3);
    EXPECT_EQ(String(u"abc").find_last_of(String(u"xy")), npos);
    EXPECT_EQ(String(u"//a/").find_first_not_of(String(u"/")), 2);
    EXPECT_EQ(String(u"//a/").find_last_not_of(String(u"/")), 2);
    EXPECT_EQ(String(u"///").find_first_not_of(String(u"/")), npos);
}

struct CompareCase {
    const char16_t* a;
    const char16_t* b;
    int expected;
};

TEST(KorvathString, ComparesOrdinallyByUnit) {
    // Units compare as unsigned 16-bit numbers, surrogates included, so U+D800 comes before
    // U+FFFD. The expected result is exactly -1, 0 or 1, not just a sign.
    const CompareCase cases[] = {
        {u"ab", u"abc", -1}, {u"abc", u"ab", 1}, {u"ab", u"ab", 0}, {u"", u"", 0}, {u"", u"a", -1},
        {u"B", u"a", -1},    // ordinal, not by case
        {u"\xE9", u"z", 1},  // U+00E9 sorts after 'z'
        {u"\xD800", u"\xFFFD", -1},
    };
    for (const CompareCase& c : cases) EXPECT_EQ(String(c.a).compare(String(c.b)), c.expected);
    // The first argument limits how much of this string takes part: abc of abcdef equals abc. npos
    // takes the whole text.
    EXPECT_EQ(String(u"abcdef").compare(3, u"abc", 3), 0);
    EXPECT_EQ(String(u"ab").compare(npos, u"abc", 3), -1);
    EXPECT_TRUE(String(u"x") == String("x"));
}

TEST(KorvathString, FromLongHasThirtyTwoBitSemantics) {
    // The long here has 64 bits and just the low 32 are kept: 4294967295 is 0xFFFFFFFF and prints
    // as -1, and 2147483648 becomes the smallest 32-bit value.
    const std::pair<long, const char16_t*> cases[] = {
        {-42, u"-42"}, {0, u"0"}, {2147483647L, u"2147483647"}, {4294967295L, u"-1"}, {2147483648L, u"-2147483648"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(u(String::from_long(value)), text) << value;
}

// Stop is the index of the first unit that was not consumed, counting leading spaces and the sign.
struct ToLongCase {
    const char16_t* text;
    int base;
    int32_t value;
    int stop;
};

TEST(KorvathString, ToLongParsesAsWcstolWithThirtyTwoBitLimits) {
    // Base 0 takes the base from the prefix, so 017 is octal 15. Too large a number is clamped,
    // yet its digits are consumed to the end. In 0x without digits just the 0 is a number, so the
    // stop is 1. With no number at all both value and stop are 0.
    const ToLongCase cases[] = {
        {u"12x", 10, 12, 2},          {u"  -7", 10, -7, 4},       {u"ff", 16, 255, 2},
        {u"0x1A", 16, 26, 4},         {u"0x1A", 0, 26, 4},        {u"017", 0, 15, 3},
        {u"x", 10, 0, 0},             {u"", 10, 0, 0},            {u"99999999999", 10, 2147483647, 11},
        {u"-99999999999", 10, -2147483647 - 1, 12},               {u"0x", 16, 0, 1},
    };
    for (const ToLongCase& c : cases) {
        // Starts at a value no row expects, so a call that leaves it unwritten fails.
        int stop = -1;
        EXPECT_EQ(String(c.text).to_long(c.base, &stop), c.value) << std::string(String(c.text).utf8());
        EXPECT_EQ(stop, c.stop) << std::string(String(c.text).utf8());
    }
}

TEST(KorvathString, InsertFromItsOwnBufferCopiesFirst) {
    String text(u"abcdefgh");
    // Growing the text moves its buffer; the source range must be read before that.
    const char16_t* own = text.c_str();
    text.insert(4, own, own + 8);
    EXPECT_EQ(u(text), u"abcdabcdefghefgh");
    // The text now has 16 units, so position 17 lies beyond its end.
    EXPECT_THROW(text.insert(17, own, own), OutOfRangeException);
}

TEST(KorvathString, AppendAndAssignFromOwnBuffer) {
    String text(u"xyz");
    text.append(text);
    EXPECT_EQ(u(text), u"xyzxyz");
    // The source is units 2 to 4 of xyzxyz in the string's own buffer and overlaps the place it is
    // written to.
    text.assign(text.c_str() + 2, 3);
    EXPECT_EQ(u(text), u"zxy");
    // The arguments point into the text being replaced, so the result must be complete before the
    // old buffer is overwritten or released.
    text.format(u"<%s|%s>", text.c_str(), text.c_str());
    EXPECT_EQ(u(text), u"<zxy|zxy>");
}

TEST(KorvathString, EraseAndResize) {
    String text(u"abcdef");
    text.erase(1, 2);
    EXPECT_EQ(u(text), u"adef");
    // npos as the count means up to the end.
    text.erase(2, npos);
    EXPECT_EQ(u(text), u"ad");
    text.resize(4, u'.');
    EXPECT_EQ(u(text), u"ad..");
    // Replaces the whole text with three spaces and does not append them.
    text.fill_spaces(3);
    EXPECT_EQ(u(text), u"   ");
    EXPECT_THROW(text.erase(4, 1), OutOfRangeException);
}

TEST(KorvathString, CopiesShareUntilWritten) {
    String a(u"text");
    String b(a);
    EXPECT_TRUE(a.shares_with(b));
    EXPECT_EQ(a.share_count(), 2);
    // Writing gives b its own buffer, and a keeps the old one unchanged.
    b.append(u'!');
    EXPECT_FALSE(a.shares_with(b));
    EXPECT_EQ(u(a), u"text");
    EXPECT_EQ(u(b), u"text!");
    EXPECT_TRUE(String().shares_with(String()));
    // A substring that covers the whole text shares the buffer and makes no copy.
    EXPECT_TRUE(a.substring(0).shares_with(a));
}

TEST(KorvathString, FormatGrowsToTheWholeText) {
    const std::u16string longText(300, u'q');
    String text(2);
    // The result has 310 units, 300 from the long text and 10 from the rest, so the text has to
    // grow. In this wide format %S takes a narrow string.
    text.format(u"%s-%d-%S", longText.c_str(), 42, "narrow");
    EXPECT_EQ(u(text), longText + u"-42-narrow");
    // %ld reads a 32-bit value, as on Windows, so the low half of the argument prints as -1.
    EXPECT_EQ(u(String::formatted(u"%ld", 4294967295L)), u"-1");
}

TEST(KorvathString, AnsiFormIsWindows1252AndRefusesOtherText) {
    int n = -1;
    // The euro sign is byte 0x80 in Windows-1252. The returned length of 6 leaves out the
    // terminator.
    EXPECT_STREQ(String(u"caf\xE9 \x20AC").ansi(&n), "caf\xE9 \x80");
    EXPECT_EQ(n, 6);
    EXPECT_STREQ(String().ansi(&n), "");
    EXPECT_EQ(n, 0);
    const auto bytes = String(u"ab").ansi_bytes();
    // Unlike the length above, this size includes the terminator: two letters and a zero byte.
    ASSERT_EQ(bytes.size(), 3);
    EXPECT_EQ(*bytes.check_range(2), 0);
    try {
        // This character has no byte in Windows-1252. The call throws and puts no substitute
        // character in its place.
        String(u"\x4E2D").ansi();
        FAIL() << "no exception";
    } catch (const ConversionFailed& e) {
        EXPECT_EQ(u(e.summary().text), u"Unable to convert Unicode string to ANSI string");
        EXPECT_EQ(u(e.reason().text), u"characters out of range.");
        EXPECT_EQ(e.kind(), 1);
    }
}

TEST(KorvathString, AnsiFormFollowsChanges) {
    String text(u"one");
    EXPECT_STREQ(text.ansi(), "one");
    text.append(u'!');
    // The narrow form was already requested before the append, so an outdated copy would still
    // read one.
    EXPECT_STREQ(text.ansi(), "one!");
    EXPECT_STREQ(String("\x80").utf8(), "\xE2\x82\xAC");  // ANSI input widens through Windows-1252
}

TEST(KorvathString, Utf8DecodingAsTheFrameworkDoes) {
    EXPECT_EQ(u(String::from_utf8("\xC3\xA9", 2)), u"\xE9");
    EXPECT_EQ(u(String::from_utf8("a\x80", 2)), u"a\x80");  // a stray continuation byte stands for itself
    // The lead byte announces a second byte that is missing, and the decoder refuses to guess.
    EXPECT_THROW(String::from_utf8("\xC3", 1), ConversionFailed);
    EXPECT_THROW(String::from_utf8("\xF0\x9F\x98\x80", 4), ConversionFailed);  // above U+FFFF
    // Encoding goes further than decoding: a surrogate pair becomes four bytes, which the decoder
    // above does not accept.
    EXPECT_EQ(std::string(String(u"\xD83D\xDE00").utf8()), "\xF0\x9F\x98\x80");
    EXPECT_EQ(std::string(String(u"\xD83D").utf8()), "\xED\xA0\xBD");  // unpaired: encoded as it stands
    // The two bytes are those of the character alone; no terminator is counted here, in contrast
    // to ansi_bytes.
    EXPECT_EQ(String(u"\xE9").utf8_bytes().size(), 2);
}

TEST(KorvathString, LentBufferFreezesUntilCommit) {
    String text(u"old");
    // Until commit the string's content is in the caller's hands, so even reading it throws.
    char* buffer = text.out_buffer_ansi(16);
    EXPECT_TRUE(text.is_frozen());
    EXPECT_THROW(text.c_str(), StringFrozen);
    EXPECT_THROW(text.append(u'x'), StringFrozen);
    std::snprintf(buffer, 16, "new %d", 7);
    // Without a length, commit takes the text up to the terminator, which gives five units from
    // the 16 bytes lent.
    text.commit();
    EXPECT_FALSE(text.is_frozen());
    EXPECT_EQ(u(text), u"new 7");
}

TEST(KorvathString, LentBufferKeepingTheTextCutsIt) {
    String text(u"abcdef");
    // The room of 4 includes the terminator, so three letters fit. The rest is lost for good, as
    // the commit shows.
    char* buffer = text.out_buffer_ansi(4, true);
    EXPECT_STREQ(buffer, "abc");
    text.commit();
    EXPECT_EQ(u(text), u"abc");
}

TEST(KorvathString, LentBufferOfNoRoomIsRefusedWhenKeepingText) {
    String text(u"abc");
    // With no room even the terminator would not fit. The refusal comes before the string is
    // frozen, so the text stays usable.
    EXPECT_THROW(text.out_buffer_ansi(0, true), OutOfRangeException);
    EXPECT_FALSE(text.is_frozen());
    EXPECT_EQ(u(text), u"abc");
}

TEST(KorvathString, CommitNeverReadsPastTheLentBuffer) {
    String text;
    char* ansi = text.out_buffer_ansi(4);
    // Fills the four bytes completely, so commit has to stop at the size that was lent and not
    // look for a zero byte.
    std::memcpy(ansi, "wxyz", 4);  // no terminator
    text.commit();
    EXPECT_EQ(u(text), u"wxyz");

    char16_t* wide = text.out_buffer_wide(3);
    wide[0] = u'1';
    wide[1] = u'2';
    wide[2] = u'3';
    // The stated length is cut to the three units that were lent.
    text.commit(99);
    EXPECT_EQ(u(text), u"123");

    char* utf8 = text.out_buffer_utf8(8);
    std::strcpy(utf8, "\xC3\xA9t\xC3\xA9");
    // Five bytes are read up to the terminator and decoded to three units, since each accented
    // letter takes two bytes.
    text.commit();
    EXPECT_EQ(u(text), u"\xE9t\xE9");
}

TEST(KorvathString, CommitWithNothingLentChangesNothing) {
    String text(u"same");
    // If the length were applied with nothing lent, the text would be cut to its first letter.
    text.commit(1);
    EXPECT_EQ(u(text), u"same");
}

TEST(KorvathString, LastUnitOfAnEmptyStringThrows) {
    try {
        // An empty string has no last unit, so the call throws and does not return a zero.
        String().last_unit();
        FAIL() << "no exception";
    } catch (const OutOfRangeException& e) {
        EXPECT_EQ(u(e.function()), u"String::not_empty");
        EXPECT_EQ(e.line(), 2307);
    }
    EXPECT_EQ(String(u"ab").last_unit(), u'b');
}

TEST(KorvathString, WithTrailingSlashAndConcatenation) {
    // The slash is added to the returned string.
    EXPECT_EQ(u(String(u"a").with_trailing_slash()), u"a/");
    EXPECT_EQ(u(String(u"a") + String(u"b")), u"ab");
}

}  // namespace
