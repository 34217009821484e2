// The exception texts, with the language library and without it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LanguageLibrary.h"
#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/Res.h"
#include "common/lib/framework/util/ThreadExceptions.h"

namespace {

using namespace Korvath::Util;

std::u16string text(const String& s) { return s.c_str(); }

TEST(KorvathException, DebugExceptionNamesDescriptionFunctionPlaceAndLine) {
    // The message is put together from the description, the function with its place and line, and
    // the trace.
    const DebugException e(String(u"d"), String(u"F"), 7, String(u"x"));
    EXPECT_EQ(text(e.message()),
              u"An internal error has occurred.\nDescription: d\nFunction F @ x:7\nStack trace:\n(unavailable)");
    EXPECT_STREQ(e.what(), "An internal error has occurred.\nDescription: d\nFunction F @ x:7\nStack trace:\n(unavailable)");
    // An empty file name is shown as "(unknown)", with the line number kept.
    const DebugException noFile(String(u"d"), String(u"F"), 1, String());
    EXPECT_NE(text(noFile.message()).find(u"@ (unknown):1"), std::u16string::npos);
    // Without a function name, both the function line and the stack trace are left out, and only
    // the description remains.
    const DebugException noFunction(String(u"d"), String(), 0, String());
    EXPECT_EQ(text(noFunction.message()), u"An internal error has occurred.\nDescription: d");
}

TEST(KorvathException, SystemExceptionShowsItsCodeInHex) {
    const SystemException e(0xC0000005u);
    EXPECT_EQ(e.code(), 0xC0000005u);
    EXPECT_STREQ(e.what(), "An internal error has occurred.\nDescription: System exception 0xc0000005 thrown.");
    // The translator leaves by throwing, and it needs no exception record for that: the second
    // argument is null.
    EXPECT_THROW(translateStructuredException(0xC0000005u, nullptr), SystemException);
}

TEST(KorvathException, UserExceptionJoinsSummaryReasonAndAction) {
    // The flag beside each text says whether it is present. The reason follows the summary after
    // "; ", and the action follows after a blank line.
    const UserException full(3, {String(u"S"), true}, {String(u"r"), true}, {String(u"A"), true});
    EXPECT_EQ(text(full.message()), u"S; r\n\nA");
    // An absent reason also suppresses the action, although the action is marked present.
    const UserException summaryOnly(3, {String(u"S"), true}, {String(u"r"), false}, {String(u"A"), true});
    EXPECT_EQ(text(summaryOnly.message()), u"S");
}

TEST(KorvathException, SilentExceptionHasNoText) {
    const SilentException e(String(u"cancelled"));
    // Code that prints what() shows nothing for this type; the text given at construction can be
    // had only through text().
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(text(e.text()), u"cancelled");
}

TEST(KorvathException, WhatShowsTextWithoutAnAnsiFormInsteadOfThrowing) {
    // This character has no form in the ANSI encoding. Here what() puts "?" in its place, since a
    // throw from it would hide the exception being reported.
    const UserException e(1, {String(u"\x4E2D"), true}, {}, {});
    EXPECT_STREQ(e.what(), "?");
}

TEST(KorvathException, CatalogEntryNotFoundShowsCategoryAndId) {
    const CatalogEntryNotFound e(3, 9);
    EXPECT_EQ(e.kind(), 2);
    EXPECT_EQ(text(e.summary().text), u"Unable to load a message from the Quillet Catalog");
    EXPECT_EQ(text(e.reason().text), u"the requested catalog entry (3) does not exist.");
    // Finding the text at position 0 makes this a prefix test, so the catalog may continue the
    // action after this sentence.
    EXPECT_EQ(text(e.action().text).rfind(u"Please repair the Quillet installation and try again.", 0), 0u);
    EXPECT_THROW(Res::getString(0, 41), CatalogEntryNotFound);
}

TEST(KorvathException, ThreadExceptionsReadTheirCatalogTexts) {
    // The exception is built without arguments, so its three texts come from the catalog and need
    // the language library in use.
    const Korvath::Thread::LockException e;
    EXPECT_EQ(text(e.summary().text), u"Unable to complete the requested thread-related task");
    EXPECT_EQ(text(e.reason().text), u"the supplied lock object was invalid.");
    EXPECT_EQ(text(e.action().text), u"Close some applications to free up resources and try again.");
    EXPECT_EQ(text(Korvath::Thread::ThreadResourceException().reason().text),
              u"the operating system does not have enough resources available.");
}

using KorvathExceptionWithoutLibrary = korvath_test::WithoutLanguageLibrary;

TEST_F(KorvathExceptionWithoutLibrary, DebugExceptionsBecomeCatalogEntryNotFound) {
    try {
        // Building the StringFrozen object looks up its catalog text. With no library that lookup
        // throws CatalogEntryNotFound first, so the object is never completed and the first
        // handler must not run.
        throw StringFrozen(u"StringRepr::access", 670, kStringSourceFile);
    } catch (const StringFrozen&) {
        FAIL() << "built without its catalog text";
    } catch (const CatalogEntryNotFound& e) {
        // The replacement exception cannot read the catalog either. It must fill its own texts
        // with fixed ones, or building it would raise the same exception again.
        EXPECT_EQ(text(e.summary().text), u"[message not found]");
        EXPECT_EQ(text(e.reason().text), u"[message not found]");
        EXPECT_EQ(text(e.action().text), u"[message not found]");
        EXPECT_EQ(text(e.message()),
                  u"Unable to display exact error message.\n\nReason: out of memory.  Please close some applications "
                  u"and try again.");
    }
}

TEST_F(KorvathExceptionWithoutLibrary, MessagesFallBackToFixedTexts) {
    const UserException user(1, {String(u"S"), true}, {String(u"r"), true}, {String(u"A"), true});
    // The summary, reason and action passed in do not appear; the fixed text takes the place of
    // the whole message.
    EXPECT_EQ(text(user.message()).rfind(u"Unable to display exact error message.", 0), 0u);
    EXPECT_THROW(String(u"\x4E2D").ansi(), CatalogEntryNotFound);  // even the encoding names are missing
    // formatMessage reports a missing entry as a placeholder marked present, so its callers get a
    // text to show. getString and formatString throw for the same entry, so the three are not
    // interchangeable.
    EXPECT_EQ(text(Res::formatMessage(0, 24).text), u"[message not found]");
    EXPECT_TRUE(Res::formatMessage(0, 24).present);
    EXPECT_THROW(Res::getString(0, 24), CatalogEntryNotFound);
    EXPECT_THROW(Res::formatString(0, 24), CatalogEntryNotFound);
}

TEST_F(KorvathExceptionWithoutLibrary, ADebugExceptionOfItsOwnIsBuiltWithoutTheLibrary) {
    // Its subclasses with a catalog description still raise CatalogEntryNotFound; the base itself takes the
    // built-in trace text.
    const DebugException e(String(u"d"), String(u"F"), 7, String(u"x"));
    EXPECT_EQ(text(e.stack_trace()), u"(unavailable)");
    // The fallback drops the given description, function and place, and uses the same text
    // whatever the arguments were.
    EXPECT_STREQ(e.what(), "An internal error has occurred.\nDescription: (unavailable)");
}

TEST_F(KorvathExceptionWithoutLibrary, EachExceptionHasItsOwnFallbackText) {
    const UserException a(1, {String(u"S"), true}, {String(u"r"), true}, {String(u"A"), true});
    const UserException b(a);
    // The pointers are compared, not the characters: the copy must hold a fallback text in storage
    // of its own, even though both read the same.
    EXPECT_NE(a.message().c_str(), b.message().c_str()) << "one String shared by two exceptions";
    const DebugException c(String(u"d"), String(), 0, String());
    // The temporary copy lives until the end of the statement, so both addresses belong to live
    // strings when they are compared.
    EXPECT_NE(c.message().c_str(), DebugException(c).message().c_str());

    // Exceptions of two threads build their texts at the same time.
    std::vector<std::thread> threads;
    // Each thread writes only its own counter, so the counters need no lock.
    std::vector<int> wrong(2, 0);
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&wrong, t] {
            // The repeated rounds give the two threads many chances to build their fallback texts
            // at the same moment.
            for (int i = 0; i < 200; ++i) {
                const UserException user(1, {String(u"S"), true}, {String(u"r"), true}, {String(u"A"), true});
                const DebugException debug(String(u"d"), String(), 0, String());
                if (std::string(user.what()).rfind("Unable to display exact error message.", 0) != 0) ++wrong[t];
                if (std::string(debug.what()) != "An internal error has occurred.\nDescription: (unavailable)")
                    ++wrong[t];
            }
        });
    }
    // Joining comes before the counts are read; without it the comparison would race with the
    // threads, which also refer to this local vector.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(2, 0));
}

}  // namespace
