/*
 * Pins the built-in message catalog row by row and checks how lookups and formatting behave around
 * it. Two arrays hold the expected texts, and one template helper walks such an array against both
 * the lookup function and the raw table behind it. The remaining tests cover the set of registered
 * categories, failed lookups, argument filling and the holder that swaps a failed lookup for a
 * placeholder. Changing, adding or removing a built-in row therefore means changing the matching
 * array here too.
 */
#include "common/lib/util/Catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "common/lib/util/Exception.h"
#include "tests/common/lib/util/TestText.h"

namespace Meridane::Util {
namespace {

// One expected entry. The text is plain char, so a wide catalog text has to pass through
// test::utf8 before the two can be compared.
struct Row {
    int id;
    const char* text;
};

// The texts as the system shows them, typos included; ids 0..n-1 with no gaps.
const Row kCategory0[] = {
    {0, "Quillet"},
    {1, "Stale weak pointer dereferenced"},
    {2, "Null pointer dereferenced"},
    {3, "System exception 0x%0x thrown."},
    {4, "Unknown system exception thrown."},
    {5, "Attempt to access frozen string"},
    {6, "Attempt to cast any<> value to wrong type"},
    {7, "Attempt to destroy a non-unique pointer. "},
    {8, "(unavailable)"},
    {9, "(unknown)"},
    {10, "An internal error has occurred.\nDescription: %s"},
    {11, "\nFunction %s @ %s:%ld\nStack trace:\n%s"},
    {12, "%s; %s\n\n%s"},
    {13, "%s"},
    {14, "%s (nested exception: %s)"},
    {15, "Unable to convert %s string to %s string"},
    {16, "characters out of range."},
    {17, "Please enter a new string and try again."},
    {18, "Unable to load resource"},
    {19, "resource %d does not exist in the resource library, or the resource library is missing or out of date."},
    {20, "Please repair the Quillet installation and try again."},
    {21, "Unable to load a message from the Quillet Catalog"},
    {22, "the requested catalog entry (%d) does not exist."},
    {23, "Please repair the Quillet installation and try again. If the problem persists, please contact technical support."},
    {24, "Argument out of range."},
    {25, "Invalid date string: %s"},
    {26, "ANSI"},
    {27, "Unicode"},
    {28, "UTF-8"},
    {29, "DEBUG:"},
    {30, "INFO:"},
    {31, "WARNING:"},
    {32, "ERROR:"},
    {33, "CRITICAL:"},
    {34, "LOG:"},
    {35, "^*^*^"},
    {36, "*****"},
    {37, "@@@@@"},
    {38, "!!!!!"},
    {39, "!^!^!"},
    {40, "$$$$$"},
};

// Ids run from 0 to 47, so 48 is the first missing id; the lookup and placeholder tests below rely
// on that and need a new number if a row is added.
const Row kCategory70[] = {
    {0, "This document has been modified.\nDo you want to add another signature?"},
    {1, "an eKesto"},
    {2, "a CAC card"},
    {3, "a certificate"},
    {4, "a real-time capture device"},
    {5, "an unknown device"},
    {6, "eKesto"},
    {7, "CAC card"},
    {8, "certificate"},
    {9, "real-time device"},
    {10, "unknown"},
    {11, "This document requires you to sign with %s.\n\nThe necessary software is not installed on your system.\n\nPlease contact your system administrator."},
    {12, "The wrong CAC was used to sign."},
    {13, "This eKesto does not contain a certificate, and therefore cannot be used to sign the HTML page.  Please try again with a different eKesto."},
    {14, "unsupported browser or platform"},
    {15, "Tavrio Enterprise"},
    {16, "The data received from the server contains an invalid signature.\nPlease contact your system administrator."},
    {17, "The data received from the server is signed with an invalid certificate.\nPlease contact your system administrator."},
    {18, "The selected certificate is invalid."},
    {19, "The data received from the server is not signed.\nPlease contact your system administrator."},
    {20, "The data received from the server is signed with an untrusted certificate.\nPlease contact your system administrator."},
    {21, "The data received from the server is invalid.\nPlease contact your system administrator."},
    {22, "Cannot build certificate chain."},
    {23, "The FIPS self-test for the Tavrio Enterprise Client has failed.  Signing is not allowed.\nPossible causes: Your Windows version has not been validated for FIPS compliance, or files are corrupted."},
    {24, "Cannot connect to the HTTP server."},
    {25, "The HTTP server reported an error: \"%s\"."},
    {26, "The HTTP server reported an error."},
    {27, "The data received from the server contains an invalid token ID.\nPlease contact your system administrator."},
    {28, "The data received from the server has expired.\nPlease contact your system administrator."},
    {29, "The HTTP server uses unsupported protocol version.\nPlease contact your system administrator."},
    {30, "Certificate is expired or not yet valid."},
    {31, "Certificate's expiration date is unknown."},
    {32, "Ceritifcate is revoked."},
    {33, "Certificate's revocation status is unknown."},
    {34, "Certificate's signature is invalid."},
    {35, "Certificate signature's validity is unknown."},
    {36, "Certificate's path is incomplete."},
    {37, "Certificate's path is invalid."},
    {38, "Certificate issuer is not trusted."},
    {39, "Certificate's trust is unknown."},
    {40, "Certificate is self-signed."},
    {41, "Unknown error."},
    {42, "The data, received from the server, cannot be confirmed as genuine.\nPlease contact your system administrator."},
    {43, "Cannot load library \"%s\"."},
    {44, "The function \"%s\" was not found in library \"%s\"."},
    {45, "PfsGetCertificate returned an error with code %d."},
    {46, "Sign with PEM files function failed."},
    {47, "Error from Native Mode Library with message [%ls]"},
};

// N is deduced from the array, so a new row extends the check without a constant to update. The
// table must hold N entries followed by a terminator with id -1 and null text. For category 70, N
// is 48: rows 0 to 47 are compared, table[48] must be the terminator, and looking up 48 must
// throw.
template <size_t N>
void expectExactRows(int category, const Row (&rows)[N], const CatalogEntry* table) {
    for (size_t i = 0; i < N; ++i) {
        // Checks the expected array itself: a skipped or repeated id in it would otherwise leave a
        // catalog row untested.
        EXPECT_EQ(rows[i].id, static_cast<int>(i));
        // The lookup comes before the direct read of table[i]. If the table is too short, it
        // throws and ends the test before the next line can index beyond the terminator.
        EXPECT_EQ(test::utf8(catalog_text(category, rows[i].id)), rows[i].text) << category << "/" << rows[i].id;
        EXPECT_EQ(table[i].id, rows[i].id);
    }
    // An extra row in the table shows up here, because its id would stand where -1 is expected.
    EXPECT_EQ(table[N].id, -1);
    EXPECT_EQ(table[N].text, nullptr);
    EXPECT_THROW(catalog_text(category, static_cast<int>(N)), CatalogEntryNotFound);
}

// Category 0 also supplies the wording of the exceptions, for instance rows 21 to 23 for a missing
// entry, so an edit there changes what the exception tests expect as well.
TEST(BuiltinCatalog, Category0HasExactlyTheseRows) { expectExactRows(0, kCategory0, builtinCategory0); }

TEST(BuiltinCatalog, Category70HasExactlyTheseRows) { expectExactRows(70, kCategory70, builtinCategory70); }

TEST(BuiltinCatalog, HoldsOnlyCategories0And70) {
    // Bound by reference to the container; the size is asserted first because at() throws on an
    // absent key, which would hide the clearer failure.
    const auto& categories = builtinCatalog().categories();
    ASSERT_EQ(categories.size(), 2u);
    // Looks for the very table that the row test walks, so the rows checked there are the ones the
    // catalog is registered with.
    EXPECT_EQ(categories.at(0), builtinCategory0);
    EXPECT_EQ(categories.at(70), builtinCategory70);
    EXPECT_EQ(std::u16string(builtinCatalog().language()), u"en-US");
}

// The pairs cover an id just past the end (70, 48), one far past it (70, 99), an unknown category
// (5), a negative category, and id -1. The last matters because the terminator row carries id -1:
// a search that compared ids before noticing the end would match it and hand back its null text.
TEST(CatalogLookup, MissingEntriesThrowWithTheirCategory) {
    struct Case {
        int category;
        int id;
    } cases[] = {{70, 48}, {5, 0}, {0, -1}, {-1, 0}, {70, 99}};
    for (const Case& c : cases) {
        try {
            catalog_text(c.category, c.id);
            // Reached when the lookup returns normally. FAIL leaves the whole test function, so
            // the later cases are then not run.
            FAIL() << c.category << "/" << c.id;
        } catch (const CatalogEntryNotFound& e) {
            // The number in the text is the category, not the id: the pair (70, 48) reads "entry
            // (70)". The wording is row 22 of category 0.
            EXPECT_EQ(test::utf8(e.reason().text),
                      "the requested catalog entry (" + std::to_string(c.category) + ") does not exist.");
        }
        // Formatting has to report a missing entry in the same way as a plain lookup, even though
        // an argument was passed.
        EXPECT_THROW(catalog_format(c.category, c.id, 1), CatalogEntryNotFound);
    }
}

// In a wide format both %s and %ls take char16_t text, which the first two checks show with rows
// 44 and 47.
TEST(CatalogFormat, FillsTheArgumentsWithTheWideRules) {
    EXPECT_EQ(test::utf8(catalog_format(70, 44, u"PfsSign", u"LumoPfs")),
              "The function \"PfsSign\" was not found in library \"LumoPfs\".");
    EXPECT_EQ(test::utf8(catalog_format(70, 47, u"lib message")), "Error from Native Mode Library with message [lib message]");
    // Row 3 writes its own 0x prefix and then %0x, which prints lower-case hex digits: 0xC0000005
    // becomes c0000005 after the literal 0x.
    EXPECT_EQ(test::utf8(catalog_format(0, 3, 0xC0000005u)), "System exception 0xc0000005 thrown.");
    EXPECT_EQ(test::utf8(catalog_format(70, 45, -7)), "PfsGetCertificate returned an error with code -7.");
}

// Unlike catalog_text, this constructor does not let a missing entry escape as an exception. It
// stores a placeholder and still counts as present, so an error message built from it has
// something to show. A default-constructed object is the one that is not present, and
// UserException uses that to leave parts out.
TEST(CatalogText, MissingEntryGivesPlaceholderAndIsPresent) {
    const CatalogText missing(70, 48);
    EXPECT_TRUE(missing.present);
    EXPECT_EQ(test::utf8(missing.text), "[message not found]");
    const CatalogText found(70, 25, u"503");
    EXPECT_TRUE(found.present);
    EXPECT_EQ(test::utf8(found.text), "The HTTP server reported an error: \"503\".");
    EXPECT_FALSE(CatalogText().present);
}

}  // namespace
}  // namespace Meridane::Util
