/*
 * Checks the texts that the exception classes build and how they reach a caller. DebugException
 * joins a description with function, file, line and stack trace, while UserException joins a
 * summary, a reason and an action taken from the catalog. Both yield a wide message(), and what()
 * gives the same text in the ANSI code page.
 */
#include "common/lib/util/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "tests/common/lib/util/TestText.h"

namespace Meridane::Util {
namespace {

using test::utf8;

const std::string kAdvice =
    "Please repair the Quillet installation and try again. If the problem persists, please contact technical "
    "support.";

TEST(DebugException, MessageWithFunctionAndFile) {
    const DebugException e(String(u"broken invariant"), String(u"Thing::run"), 42, String(u"src/thing"));
    EXPECT_EQ(utf8(e.message()),
              "An internal error has occurred.\nDescription: broken invariant"
              "\nFunction Thing::run @ src/thing:42\nStack trace:\n(unavailable)");
}

TEST(DebugException, EmptyFunctionGivesOnlyTheDescription) {
    const DebugException e(String(u"just this"), String(), 7, String(u"file"));
    EXPECT_EQ(utf8(e.message()), "An internal error has occurred.\nDescription: just this");
}

// The line number is printed as it comes, even when negative; an empty file name is replaced by a
// fixed word.
TEST(DebugException, EmptyFileReadsUnknown) {
    const DebugException e(String(u"d"), String(u"f"), -3, String());
    EXPECT_EQ(utf8(e.message()),
              "An internal error has occurred.\nDescription: d\nFunction f @ (unknown):-3\nStack trace:\n(unavailable)");
}

// Lending a buffer freezes the String, and reading its text would throw. Building the message must
// not fail on that, so a fixed description stands in, and the location is left out although a
// function name was given.
TEST(DebugException, FrozenDescriptionGivesTheFixedText) {
    String description(u"lent");
    description.out_buffer_ansi(4);
    const DebugException e(description, String(u"f"), 1, String());   // shares the frozen representation
    EXPECT_EQ(utf8(e.message()), "An internal error has occurred.\nDescription: (unavailable)");
}

TEST(UserException, ConversionFailedComposesSummaryReasonAndAction) {
    // The arguments are ids in category 0, source first: 27 is "Unicode" and 26 is "ANSI".
    const ConversionFailed e(27, 26);
    EXPECT_EQ(e.kind(), 1);
    EXPECT_EQ(utf8(e.message()),
              "Unable to convert Unicode string to ANSI string; characters out of range.\n\n"
              "Please enter a new string and try again.");
}

TEST(UserException, CatalogEntryNotFoundShowsTheCategory) {
    const CatalogEntryNotFound e(70, 99);
    EXPECT_EQ(e.kind(), 2);
    EXPECT_EQ(utf8(e.message()), "Unable to load a message from the Quillet Catalog; "
                                 "the requested catalog entry (70) does not exist.\n\n" + kAdvice);
}

// The action is shown only together with a reason: here row 17 is passed as the action and still
// left out. The second object shows that a missing summary entry is replaced by the placeholder.
TEST(UserException, WithoutReasonOrActionOnlyTheSummary) {
    const UserException onlySummary(5, CatalogText(70, 22), CatalogText(), CatalogText(0, 17));
    EXPECT_EQ(utf8(onlySummary.message()), "Cannot build certificate chain.");
    const UserException missing(5, CatalogText(70, 48), CatalogText(), CatalogText());
    EXPECT_EQ(utf8(missing.message()), "[message not found]");
}

TEST(ExceptionWhat, IsNoexceptAndTheSameOnEveryCall) {
    static_assert(noexcept(std::declval<const Exception&>().what()));
    const ConversionFailed e(28, 27);
    // Copied into a std::string, so the second call is compared with the earlier text and not with
    // a buffer it may share.
    const std::string first = e.what();
    EXPECT_EQ(first, "Unable to convert UTF-8 string to Unicode string; characters out of range.\n\n"
                     "Please enter a new string and try again.");
    EXPECT_EQ(std::string(e.what()), first);
}

TEST(ExceptionWhat, GivesTheAnsiText) {
    const DebugException e(String(u"caf\u00E9 \u20AC"), String(), 0, String());
    EXPECT_STREQ(e.what(), "An internal error has occurred.\nDescription: caf\xE9 \x80");
}

// what() is noexcept, so it cannot let a failed conversion out as String::ansi() does. The two
// characters outside the code page become one question mark each, and message() keeps the original
// text.
TEST(ExceptionWhat, TextOutsideTheCodePageBecomesQuestionMarks) {
    const DebugException e(String(u"\u4E2D\u6587 ok"), String(), 0, String());
    EXPECT_STREQ(e.what(), "An internal error has occurred.\nDescription: ?? ok");
    EXPECT_EQ(e.message().view(), u"An internal error has occurred.\nDescription: \u4E2D\u6587 ok");
}

TEST(ExceptionWhat, CaughtThroughStdException) {
    try {
        throw OutOfRangeException(String(u"f"), 1, String(u"x"));
    } catch (const std::exception& e) {
        // Searches for a part of the text, so the function, file and stack trace that follow are
        // not fixed by this test.
        EXPECT_NE(std::strstr(e.what(), "Description: Argument out of range."), nullptr);
    }
}

// Comparing repr() pointers proves that copying an exception shares the text storage and does not
// duplicate it.
TEST(ExceptionCopy, CopiesShareTheirTexts) {
    const DebugException e(String(u"d"), String(u"f"), 1, String(u"x"));
    const DebugException copy(e);
    EXPECT_EQ(copy.description().repr(), e.description().repr());
    EXPECT_EQ(copy.line(), 1);
    const ConversionFailed c(27, 26);
    const ConversionFailed cc(c);
    EXPECT_TRUE(cc.reason().present);
    EXPECT_EQ(cc.summary().text.repr(), c.summary().text.repr());
}

}  // namespace
}  // namespace Meridane::Util
