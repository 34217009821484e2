/*
 * Checks the protocol by which a String lends a raw buffer to code that writes into it. An out_
 * call hands out an ANSI, wide, UTF-8 or BSTR buffer and freezes the String; commit() then
 * converts what was written, makes it the new text and ends the lending. Until then, reading or
 * changing the text throws StringFrozen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/lib/util/Exception.h"
#include "common/lib/util/String.h"
#include "platform/base/TaskMemory.h"
#include "tests/common/lib/util/TestText.h"

namespace Meridane::Util {
namespace {

using test::utf8;

TEST(StringLending, LentStringIsFrozenUntilCommit) {
    String s(u"before");
    char* buffer = s.out_buffer_ansi(16);
    EXPECT_THROW(s.c_str(), StringFrozen);
    EXPECT_THROW(s.append(u'x'), StringFrozen);
    EXPECT_THROW(s.ansi(), StringFrozen);
    EXPECT_THROW(s.find(u"b", 0, 1), StringFrozen);
    try {
        s.access();
        FAIL();
    } catch (const StringFrozen& e) {
        EXPECT_EQ(utf8(e.function()), "StringRepr::access");
        // Function name and line are fixed values that belong to the exception's text, with
        // different ones for writing and for reading access, so they must stay as they are when
        // the code moves.
        EXPECT_EQ(e.line(), 670);
        EXPECT_EQ(utf8(e.description()), "Attempt to access frozen string");
    }
    try {
        s.c_str();
        FAIL();
    } catch (const StringFrozen& e) {
        EXPECT_EQ(utf8(e.function()), "StringRepr::const_access");
        EXPECT_EQ(e.line(), 682);
    }

    // Six bytes without a terminator, so the count passed to commit() alone marks the end.
    std::memcpy(buffer, "after\xE9", 6);
    s.commit(6);
    EXPECT_EQ(utf8(s), "after\u00E9");
    EXPECT_FALSE(s.repr()->frozen());
}

// The copy must keep its text and stay readable while the other handle is frozen, which requires
// separate storage before the buffer is lent.
TEST(StringLending, LendingUnsharesFirst) {
    String s(u"text");
    const String copy(s);
    std::strcpy(s.out_buffer_ansi(8), "new");
    EXPECT_EQ(utf8(copy), "text");
    s.commit();
    EXPECT_EQ(utf8(s), "new");
    EXPECT_EQ(utf8(copy), "text");
}

// A size of zero asks for the current buffer again. Asking for more keeps the bytes already
// written, but may move them, so the earlier pointer must not be used after that.
TEST(StringLending, AskingAgainForTheSameKindWithZeroGivesTheSameBuffer) {
    String s;
    char* first = s.out_buffer_ansi(4);
    std::memcpy(first, "abc", 3);
    EXPECT_EQ(s.out_buffer_ansi(0), first);
    char* grown = s.out_buffer_ansi(64);
    EXPECT_EQ(std::memcmp(grown, "abc", 3), 0);
    s.commit(3);
    EXPECT_EQ(utf8(s), "abc");
}

// The writer's count is not trusted beyond the size it was lent.
TEST(StringLending, CommitNeverReadsPastTheLentSize) {
    struct Case {
        int lent;
        std::string written;
        // A count is cut to the lent size, so 100 with 4 lent takes 4. With npos the text ends at
        // the first zero byte or at the lent size.
        int committed;
        const char* expected;
    } cases[] = {
        {4, "abcd", 100, "abcd"},
        {4, "abcd", npos, "abcd"},   // no terminator written: stop at the lent size
        {8, std::string("ab\0cd", 5), npos, "ab"},
        {8, "abcdefgh", 3, "abc"},
        {0, "", npos, ""},
    };
    for (const Case& c : cases) {
        String s(u"old");
        char* buffer = s.out_buffer_ansi(c.lent);
        std::memcpy(buffer, c.written.data(), c.written.size());
        s.commit(c.committed);
        EXPECT_EQ(utf8(s), c.expected) << "lent " << c.lent << " commit " << c.committed;
    }
}

TEST(StringLending, WideBufferCommitsUpToItsTerminatorOrSize) {
    String s;
    char16_t* buffer = s.out_buffer_wide(3);
    buffer[0] = u'x';
    buffer[1] = u'\u4E2D';
    // Fills the third and last unit, which leaves no terminator to stop at.
    buffer[2] = u'y';
    s.commit();
    EXPECT_EQ(utf8(s), "x\u4E2Dy");
}

// Five bytes are written and decode to three characters, because each é takes two.
TEST(StringLending, Utf8BufferIsDecoded) {
    String s;
    std::strcpy(s.out_buffer_utf8(8), "\xC3\xA9t\xC3\xA9");
    s.commit();
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.c_str()[0], u'\u00E9');
}

// A failed commit still unfreezes the String, so the caller can go on using it with the old text.
TEST(StringLending, BadUtf8EndsTheLendingAndKeepsTheOldText) {
    String s(u"old");
    std::strcpy(s.out_buffer_utf8(4), "\xC3(");
    EXPECT_THROW(s.commit(), ConversionFailed);
    EXPECT_FALSE(s.repr()->frozen());
    EXPECT_EQ(utf8(s), "old");
}

TEST(StringLending, BstrSlotIsHandedOutNullAndCommittedByItsLength) {
    String s(u"old");
    platform::BSTR* slot = s.out_bstr();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    *slot = platform::SysAllocString(u"from bstr");
    // The slot holds nine characters, and the count takes the first four.
    s.commit(4);
    EXPECT_EQ(utf8(s), "from");

    s.out_bstr();
    s.commit();   // nothing was written into the slot
    EXPECT_EQ(utf8(s), "");
}

// With no lending open, the count is ignored and not even the representation is replaced.
TEST(StringLending, CommitWithNothingLentChangesNothing) {
    String s(u"same");
    const StringRepr* repr = s.repr();
    s.commit(2);
    EXPECT_EQ(s.repr(), repr);
    EXPECT_EQ(utf8(s), "same");
}

// Four kinds are lent in a row without a commit between them. The last one decides the text, and
// the buffers of the earlier ones must be released.
TEST(StringLending, SwitchingKindsFreesTheEarlierBuffer) {
    // Read before the inner scope opens, so that the String is destroyed before the count is taken
    // again.
    const long long before = platform::taskMemoryLiveBlocks();
    {
        String s(u"x");
        s.out_buffer_ansi(10);
        s.out_buffer_wide(10);
        *s.out_bstr() = platform::SysAllocString(u"bstr");
        std::strcpy(s.out_buffer_utf8(10), "utf8");
        s.commit();
        EXPECT_EQ(utf8(s), "utf8");
    }
    EXPECT_EQ(platform::taskMemoryLiveBlocks(), before);
}

}  // namespace
}  // namespace Meridane::Util
