/*
 * Checks the String class: handles share one counted representation until one of them writes, and
 * the writer then gets its own. Around that, the tests cover capacity and growth, arguments that
 * alias the String's own buffer, search, substring and split, and the cached ANSI and UTF-8 forms.
 * Many checks compare repr() pointers or the count, because sharing cannot be seen in the text.
 */
#include "common/lib/util/String.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/lib/util/Exception.h"
#include "platform/base/TaskMemory.h"
#include "tests/common/lib/util/TestText.h"

namespace Meridane::Util {
namespace {

using test::utf8;

TEST(StringSharing, DefaultStringsShareOneEmptyRepresentation) {
    String a;
    String b;
    EXPECT_EQ(a.repr(), b.repr());
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(a.c_str()[0], u'\0');
}

TEST(StringSharing, WritingOneCopyLeavesTheOtherUnchanged) {
    String original(u"shared text");
    String copy(original);
    String assigned;
    assigned = original;
    ASSERT_EQ(copy.repr(), original.repr());
    ASSERT_EQ(assigned.repr(), original.repr());
    // Three handles: the original, the copy-constructed one and the assigned one.
    EXPECT_EQ(original.repr()->count.load(), 3);

    copy.append(u'!');
    // access() returns a writable pointer, so it has to unshare before the caller writes through
    // it.
    assigned.access()[0] = u'S';

    EXPECT_EQ(utf8(original), "shared text");
    EXPECT_EQ(utf8(copy), "shared text!");
    EXPECT_EQ(utf8(assigned), "Shared text");
    EXPECT_EQ(original.repr()->count.load(), 1);
}

// Default strings share one representation across the program, so writing into it would change
// every other empty String.
TEST(StringSharing, WritingTheEmptyStringNeverTouchesTheSharedRepresentation) {
    String a;
    String b;
    a.append(u'x');
    b.resize(3);
    EXPECT_EQ(String().length(), 0);
    EXPECT_EQ(String().c_str()[0], u'\0');
    EXPECT_EQ(utf8(a), "x");
}

// Each round adds and drops references to the text, and also to the shared empty representation
// through the default String. A count that is not atomic would lose updates over the 80000 rounds
// and end at a value other than 1.
TEST(StringSharing, CopiesMadeAndDroppedOnSeveralThreadsKeepTheCount) {
    const String text(u"across threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&text] {
            for (int i = 0; i < 20000; ++i) {
                String copy(text);
                String other;
                other = copy;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(text.repr()->count.load(), 1);
}

// Leaves cached forms, a grown buffer and an uncommitted lending behind, along with a copy of the
// frozen handle. Copying is allowed while frozen, and the last handle must free the lent buffer as
// well.
TEST(StringMemory, EveryBufferIsFreedWithTheLastHandle) {
    const long long before = platform::taskMemoryLiveBlocks();
    {
        String s(u"text");
        (void)s.ansi();
        (void)s.toUtf8();
        String copy(s);
        copy.append(u"more", 4);
        copy.out_buffer_ansi(8);
        String frozenCopy(copy);
    }
    EXPECT_EQ(platform::taskMemoryLiveBlocks(), before);
}

TEST(StringConstruction, FromAnsiTextWidensEachByteThroughTheCodePage) {
    const String s("caf\xE9 \x80", 6);
    ASSERT_EQ(s.length(), 6);
    EXPECT_EQ(s.c_str()[3], u'\u00E9');
    EXPECT_EQ(s.c_str()[5], u'\u20AC');   // Windows-1252 0x80 is the euro sign
}

// The count wins over the characters, so nothing is copied, yet c_str() still needs one unit for
// the terminator.
TEST(StringConstruction, EmptyCountedAnsiTextStillHasRoomForTheTerminator) {
    const String s("ignored", 0);
    EXPECT_GE(s.capacity(), 1);
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.c_str()[0], u'\0');
}

// reserve() takes a character count without the terminator, so capacity - 1 asks for what is
// already there and must leave the cached ANSI form valid. Reserving 3 gives capacity 4 and cuts
// the text to abc.
TEST(StringCapacity, ReserveToCurrentSizeKeepsCachedFormsAndSmallerCutsTheText) {
    String s(u"abcdefgh");
    s.reserve(40);
    const int capacity = s.capacity();
    const char* form = s.ansi();
    s.reserve(capacity - 1);
    EXPECT_EQ(s.capacity(), capacity);
    EXPECT_EQ(s.ansi(), form);

    s.reserve(3);
    EXPECT_EQ(s.capacity(), 4);
    EXPECT_EQ(utf8(s), "abc");
}

// Eleven characters need 12 units: the capacity goes from 5 to 10, which is too small, and then to
// 20.
TEST(StringCapacity, GrowthDoublesUntilTheTextFits) {
    String s(u"abcd", 4);
    ASSERT_EQ(s.capacity(), 5);
    s.reserve(11);
    EXPECT_EQ(s.capacity(), 20);
    EXPECT_EQ(utf8(s), "abcd");
}

// The added zeros count as text, so the length is 4 even though a reader that stops at a
// terminator sees only ab.
TEST(StringWriting, ResizeFillsWithZeroAndCuts) {
    String s(u"ab");
    s.resize(4);
    ASSERT_EQ(s.length(), 4);
    EXPECT_EQ(s.c_str()[2], u'\0');
    EXPECT_EQ(s.c_str()[3], u'\0');
    s.resize(1);
    EXPECT_EQ(utf8(s), "a");
}

// Text taken from the String's own buffer must survive the growth that frees that buffer.
TEST(StringWriting, AppendingItsOwnTextWhileGrowing) {
    String s(u"abc", 3);
    // Six characters and a terminator need 7 units; with less than that the append must grow,
    // which is the case under test.
    ASSERT_LT(s.capacity(), 7);
    s.append(s.c_str(), s.length());
    EXPECT_EQ(utf8(s), "abcabc");
    s.append(s);
    EXPECT_EQ(utf8(s), "abcabcabcabc");
}

// The source lies inside the destination buffer, so the characters must be moved in a way that
// allows overlap. In the shared case the source belongs to a representation that the copy gives up
// when it unshares.
TEST(StringWriting, AssigningPartOfItsOwnText) {
    String s(u"hello world");
    s.assign(s.c_str() + 6, 5);
    EXPECT_EQ(utf8(s), "world");
    s.assign(s.c_str() + 1, 4);   // overlapping
    EXPECT_EQ(utf8(s), "orld");

    String shared(u"0123456789");
    String copy(shared);
    copy.assign(copy.c_str() + 2, 3);
    EXPECT_EQ(utf8(copy), "234");
    EXPECT_EQ(utf8(shared), "0123456789");
}

// The sum may begin as another handle on the left operand, but adding the right one must not show
// through in it.
TEST(StringWriting, ConcatenationSharesTheLeftOperandUntilItWrites) {
    const String a(u"left");
    const String b(u"-right");
    const String joined = a + b;
    EXPECT_EQ(utf8(joined), "left-right");
    EXPECT_EQ(utf8(a), "left");
    EXPECT_EQ(utf8(a + String()), "left");
}

// The search begins at start and returns a position in the whole text: bc from 2 is found at 4. A
// start equal to the length is allowed but finds nothing, not even an empty pattern, which
// otherwise matches at start.
TEST(StringSearch, FindTable) {
    const String s(u"abcabc");
    struct Case {
        const char16_t* pattern;
        int n;
        int start;
        int expected;
    } cases[] = {
        {u"bc", 2, 0, 1}, {u"bc", 2, 2, 4}, {u"bc", 2, 5, npos}, {u"abcabcx", 7, 0, npos},
        {u"", 0, 3, 3},   {u"", 0, 6, npos}, {u"c", 1, 6, npos},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.find(c.pattern, c.start, c.n), c.expected) << "start " << c.start;
    }
}

TEST(StringSearch, StartPastTheEndIsOutOfRange) {
    const String s(u"abc");
    EXPECT_THROW(s.find(u"a", 4, 1), OutOfRangeException);
    EXPECT_THROW(s.find(u"a", -1, 1), OutOfRangeException);
    EXPECT_THROW(s.substring(4), OutOfRangeException);
    EXPECT_THROW(s.substring(-1, 1), OutOfRangeException);
    try {
        s.substring(5);
        FAIL();
    } catch (const OutOfRangeException& e) {
        // The function, line and file are fixed parts of the exception, not the place of the code
        // today.
        EXPECT_EQ(utf8(e.function()), "String::check_range");
        EXPECT_EQ(e.line(), 2211);
        EXPECT_EQ(utf8(e.file()), "common\\lib\\util\\src\\string");
    }
}

// A count beyond the end is cut to what is left, so 4 with 100 gives ef, and npos means the rest.
// A start equal to the length gives an empty String.
TEST(StringSearch, SubstringTable) {
    const String s(u"abcdef");
    struct Case {
        int start;
        int count;
        const char* expected;
    } cases[] = {{0, npos, "abcdef"}, {2, 2, "cd"}, {4, 100, "ef"}, {6, npos, ""}, {0, 0, ""}, {0, 6, "abcdef"}};
    for (const Case& c : cases) {
        EXPECT_EQ(utf8(s.substring(c.start, c.count)), c.expected) << c.start << "," << c.count;
    }
    // A result that covers the whole text returns the same representation without copying.
    EXPECT_EQ(s.substring(0).repr(), s.repr());
    EXPECT_EQ(s.substring(0, 50).repr(), s.repr());
}

// The separator is matched as a whole, so "::" is one cut, and empty pieces are kept at both ends,
// unlike with split_tokens. Empty text gives one empty piece, while an empty separator gives none.
TEST(StringSplit, SplitTable) {
    struct Case {
        const char16_t* text;
        const char16_t* separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {u"a,,b", u",", {"a", "", "b"}},
        {u"", u",", {""}},
        {u"abc", u",", {"abc"}},
        {u"a,b,", u",", {"a", "b", ""}},
        {u",a", u",", {"", "a"}},
        {u"a::b::c", u"::", {"a", "b", "c"}},
        {u"a,b", u"", {}},
    };
    for (const Case& c : cases) {
        // Starts with one element to show that split() appends to the vector and returns just the
        // number it added.
        std::vector<String> out{String(u"kept")};
        const int n = String(c.text).split(String(c.separator), out);
        ASSERT_EQ(n, static_cast<int>(c.pieces.size())) << utf8(String(c.text));
        ASSERT_EQ(out.size(), c.pieces.size() + 1);
        EXPECT_EQ(utf8(out[0]), "kept");
        for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(utf8(out[i + 1]), c.pieces[i]);
    }
}

TEST(StringSplit, AWholeTextPieceSharesTheRepresentation) {
    const String s(u"no separator");
    std::vector<String> out;
    ASSERT_EQ(s.split(String(u","), out), 1);
    EXPECT_EQ(out[0].repr(), s.repr());
}

TEST(StringForms, AnsiFormIsCachedUntilTheTextChanges) {
    String s(u"na\u00EFve");
    const char* first = s.ansi();
    EXPECT_STREQ(first, "na\xEFve");
    EXPECT_EQ(s.ansi_length(), 5);
    EXPECT_EQ(s.ansi(), first);
    s.append(u'!');
    // Asks for the form again, since the append makes the earlier pointer invalid to use.
    EXPECT_STREQ(s.ansi(), "na\xEFve!");
}

TEST(StringForms, EmptyTextHasAnEmptyAnsiForm) {
    const String s;
    EXPECT_STREQ(s.ansi(), "");
    EXPECT_EQ(s.ansi_length(), 0);
    // Empty text is answered without building a cached form.
    EXPECT_EQ(s.repr()->ansiForm, nullptr);
}

TEST(StringForms, CharacterOutsideTheCodePageFailsTheAnsiForm) {
    const String s(u"\u4E2D");
    try {
        s.ansi();
        FAIL();
    } catch (const ConversionFailed& e) {
        EXPECT_EQ(utf8(e.summary().text), "Unable to convert Unicode string to ANSI string");
    }
    // The failed ANSI conversion leaves the String usable, and UTF-8 can hold the character.
    EXPECT_STREQ(s.toUtf8(), "\xE4\xB8\xAD");
}

TEST(StringForms, Utf8FormFollowsChanges) {
    String s(u"\u00E9");
    EXPECT_STREQ(s.toUtf8(), "\xC3\xA9");
    EXPECT_EQ(s.utf8_length(), 2);
    // The new text needs three bytes where the old one took two, so a stale form or length would
    // show.
    s.assign(u"\u20AC", 1);
    EXPECT_STREQ(s.toUtf8(), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace Meridane::Util
