// The language library as its clients use it: loaded by absolute path, texts through its C exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/base/Module.h"
#include "resources/LanguageCatalog.h"

namespace {

// Loads the built language library once for the whole suite and checks its catalog through two
// function pointers resolved by name. Built-in texts are read by category and id, and tests that
// add categories read them back the same way. The handle and both pointers are static, so a
// category added by one test stays in the loaded library for the later ones. Such tests therefore
// use numbers from 900 up, outside the 0 to 40 that the table count covers.
class LanguageLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* out = std::getenv("MERIDANE_OUT_DIR");
        ASSERT_NE(out, nullptr);
        std::string error;
        handle_ = new platform::LibraryHandle(platform::loadLibrary(std::string(out) + "/libVOLMERES_LANG.so", &error));
        // Stops the set-up before any symbol is looked up through a handle that did not load, and
        // prints the loader's own error.
        ASSERT_TRUE(*handle_) << error;
        // The cast is unchecked: LookupFn and AddCategoryFromEntriesFn must match the signatures
        // of the exports, since neither compiler nor loader compares them.
        lookup_ = reinterpret_cast<LookupFn>(platform::librarySymbol(handle_->get(), "lookup"));
        add_ = reinterpret_cast<AddCategoryFromEntriesFn>(platform::librarySymbol(handle_->get(), "addCategoryFromEntries"));
    }
    static void TearDownTestSuite() {
        delete handle_;
        handle_ = nullptr;
    }

    // Reads one text and checks that the return value and the out parameter agree. A miss becomes
    // the string <null>, so tests can compare it like a text and no string is built from a null
    // pointer.
    static std::u16string text(int category, int id) {
        // A non-null start value makes a miss count: the lookup has to overwrite it with null, or
        // the comparison with the null result fails.
        const char16_t* out = u"sentinel";
        const char16_t* result = lookup_(category, id, &out);
        EXPECT_EQ(result, out);
        return result ? std::u16string(result) : std::u16string(u"<null>");
    }

    static platform::LibraryHandle* handle_;
    static LookupFn lookup_;
    static AddCategoryFromEntriesFn add_;
};

platform::LibraryHandle* LanguageLibrary::handle_ = nullptr;
LookupFn LanguageLibrary::lookup_ = nullptr;
AddCategoryFromEntriesFn LanguageLibrary::add_ = nullptr;

TEST_F(LanguageLibrary, ExportsBothFunctionsByName) {
    EXPECT_NE(lookup_, nullptr);
    EXPECT_NE(add_, nullptr);
}

TEST_F(LanguageLibrary, EveryCategoryHoldsItsFullTable) {
    // Category number to row count; a category not listed here must have no texts at all.
    const std::map<int, int> expected = {{0, 41}, {5, 91}, {6, 4}, {8, 1}, {9, 8},
                                         {11, 4}, {12, 5}, {14, 4}, {18, 8}, {30, 5}};
    for (int category = 0; category <= 40; ++category) {
        int present = 0;
        int highest = -1;
        // Starts below 0 and runs well past the largest table (91 rows), so surplus rows up to id
        // 199 are counted too.
        for (int id = -2; id < 200; ++id) {
            const char16_t* out = nullptr;
            if (lookup_(category, id, &out)) {
                ++present;
                highest = id;
            }
        }
        const auto it = expected.find(category);
        const int rows = it == expected.end() ? 0 : it->second;
        EXPECT_EQ(present, rows) << "category " << category;
        // The count alone would miss a gap: 41 texts spread over ids 0 to 41 still count 41, but
        // the highest id is then 41 instead of 40.
        EXPECT_EQ(highest, rows - 1) << "category " << category;  // ids run from 0 without gaps
    }
}

struct Sample {
    int category;
    int id;
    const char16_t* text;
};

TEST_F(LanguageLibrary, TextsAreTheCatalogsOwn) {
    const Sample samples[] = {
        {0, 0, u"Quillet"},
        {0, 3, u"System exception 0x%0x thrown."},
        {0, 7, u"Attempt to destroy a non-unique pointer. "},
        {0, 10, u"An internal error has occurred.\nDescription: %s"},
        {0, 11, u"\nFunction %s @ %s:%ld\nStack trace:\n%s"},
        {0, 22, u"the requested catalog entry (%d) does not exist."},
        {0, 24, u"Argument out of range."},
        {0, 40, u"$$$$$"},
        {5, 10, u"the encrypted data has been corrputed."},
        {5, 13, u"Please make sure your cryptographic configuration is correct and try again.  If the problem persists, "
                u"repair your Quillet installation or contact your System Administrator."},
        {5, 30, u"%s (returned 0x%08lx)"},
        {5, 78, u"Make sure you have the the required credentials to access (or create) file (%s)."},
        {5, 90, u"Cannot open certificate store."},
        {6, 3, u"%s is not a supported certificate validation library."},
        {8, 0, u"IO: Invalid chain specification %s"},
        {9, 4, u"Data error--string to store in stream is bigger than the maximum size (by %u bytes)."},
        {11, 1, u"Profile: bad key specification (%s).  The key does not exist or is not of the appropriate type."},
        {12, 2, u"Fix the XML data so it is well-formed and try again.  If the XML data is coming from a server, please "
                u"contact the server's System Administrator."},
        {14, 2, u"the operating system does not have enough resources available."},
        {18, 7, u"Preference Set nesting level has been exceeded ('%s')."},
        {30, 0, u"Unable to open file %s"},
        {30, 4, u"Unable to open temporary file"},
    };
    // The match is exact: trailing blanks and line breaks count, and placeholders such as %s come
    // back unfilled.
    for (const Sample& s : samples) EXPECT_EQ(text(s.category, s.id), s.text) << s.category << "/" << s.id;
}

TEST_F(LanguageLibrary, RepairAdviceOfTheCatalogNamesSupport) {
    const std::u16string advice = text(0, 23);
    // Searching backwards from position 0 can only match at the start, so 0 means that text 20 is
    // a prefix of text 23.
    EXPECT_EQ(advice.rfind(text(0, 20), 0), 0u);
    // Also fails if both ids were missing, since two <null> strings have equal length.
    EXPECT_GT(advice.size(), text(0, 20).size());
}

TEST_F(LanguageLibrary, MissingCategoryOrIdGivesNull) {
    // One past the last id of category 0, which holds 0 to 40.
    EXPECT_EQ(text(0, 41), u"<null>");
    EXPECT_EQ(text(7, 0), u"<null>");
    EXPECT_EQ(text(0, -1), u"<null>");
}

TEST_F(LanguageLibrary, AddedCategoryKeepsTheLastTextOfARepeatedId) {
    // Ids need not be sorted; the entry with the null text closes the table.
    const CatalogEntry table[] = {{3, u"first"}, {1, u"one"}, {3, u"second"}, {-1, nullptr}};
    add_(900, table);
    EXPECT_EQ(text(900, 1), u"one");
    EXPECT_EQ(text(900, 3), u"second");
    EXPECT_EQ(text(900, 2), u"<null>");
}

TEST_F(LanguageLibrary, AddingACategoryAgainReplacesItWhole) {
    const CatalogEntry first[] = {{0, u"a"}, {1, u"b"}, {-1, nullptr}};
    const CatalogEntry second[] = {{1, u"c"}, {-1, nullptr}};
    add_(901, first);
    add_(901, second);
    // Id 0 was only in the first table, so finding it here would mean the two were merged.
    EXPECT_EQ(text(901, 0), u"<null>");
    EXPECT_EQ(text(901, 1), u"c");
    EXPECT_EQ(text(0, 24), u"Argument out of range.");  // neighbours untouched
}

TEST_F(LanguageLibrary, TableEndsAtTheFirstNullText) {
    // The closing entry has an ordinary id, 1, which shows that the null text ends the table and
    // not a negative id.
    const CatalogEntry table[] = {{0, u"kept"}, {1, nullptr}, {2, u"after the end"}};
    add_(902, table);
    EXPECT_EQ(text(902, 0), u"kept");
    EXPECT_EQ(text(902, 2), u"<null>");
    // A null table is accepted and leaves nothing to find under its number.
    add_(903, nullptr);
    EXPECT_EQ(text(903, 0), u"<null>");
}

}  // namespace
