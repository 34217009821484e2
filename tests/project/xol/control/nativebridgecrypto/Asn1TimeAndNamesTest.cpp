/*
 * Runs small tables of cases against the helpers that turn ASN.1 times into Unix seconds, compare
 * times and X.509 names, print names and look up digests. The rows hold plain text; asn1Time and
 * makeName turn it into OpenSSL objects just before the helper under test is called, so a new case
 * mostly needs only a new row. Malformed times are part of the contract: reading gives -1, while
 * comparing gives 0 together with an error code.
 */
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/DigestTables.h"
#include "project/xol/control/nativebridgecrypto/X509Names.h"
#include "tests/support/pki/PkiTypes.h"

namespace {
using namespace Nbc;

// ASN1_STRING_free accepts null, so a failed allocation does no harm in the deleter. ASN1_TIME is
// the same C struct as ASN1_STRING, which lets the pointer go straight to the time functions.
struct Asn1Free {
    void operator()(ASN1_STRING* s) const { ASN1_STRING_free(s); }
};
using Asn1Ptr = std::unique_ptr<ASN1_STRING, Asn1Free>;

// Stores the text under the given type with no syntax check, unlike OpenSSL's own time setters.
// That is what lets malformed text, or a layout that does not match its type, reach the reader.
// The bytes are copied, so the text may be a temporary.
Asn1Ptr asn1Time(int type, const std::string& text) {
    Asn1Ptr s(ASN1_STRING_type_new(type));
    ASN1_STRING_set(s.get(), text.data(), static_cast<int>(text.size()));
    return s;
}

struct TimeCase {
    int type;
    const char* text;
    int64_t expected;   // -1: malformed
};

class Asn1TimeTable : public testing::TestWithParam<TimeCase> {};

TEST_P(Asn1TimeTable, ReadsTheTimeByItsType) {
    auto t = asn1Time(GetParam().type, GetParam().text);
    EXPECT_EQ(asn1TimeToTime(t.get()), GetParam().expected) << GetParam().text;
}

constexpr int U = V_ASN1_UTCTIME;
constexpr int G = V_ASN1_GENERALIZEDTIME;
constexpr int64_t kNoon = 1718798400;   // 2024-06-19 12:00:00 UTC

// UTC times carry two year digits: 50 reads as 1950 and 49 as 2049, so those two rows sit on
// either side of the turn. An offset is taken off the written time: 12:00 at +0130 is 5400 seconds
// earlier in UTC. The type decides the layout, so a text that is valid under the other type gives
// -1.
INSTANTIATE_TEST_SUITE_P(
    Table, Asn1TimeTable,
    testing::Values(TimeCase{U, "240619120000Z", kNoon}, TimeCase{G, "20240619120000Z", kNoon},
                    TimeCase{U, "2406191200Z", kNoon},                        // no seconds
                    TimeCase{G, "20240619120000.123Z", kNoon},                // fraction dropped
                    TimeCase{G, "20240619120000,5Z", kNoon},
                    TimeCase{G, "20240619120000+0130", kNoon - 5400},         // 10:30 UTC
                    TimeCase{G, "20240619120000-0130", kNoon + 5400},         // 13:30 UTC
                    TimeCase{U, "500101000000Z", -631152000},                 // 1950
                    TimeCase{U, "491231235959Z", 2524607999},                 // 2049
                    TimeCase{G, "19991231235959Z", 946684799},
                    TimeCase{U, "2406191200", -1},                            // no designator
                    TimeCase{U, "24061912Z", -1},                             // too short
                    TimeCase{G, "240619120000Z", -1},                         // UTC layout under the generalized type
                    TimeCase{U, "20240619120000Z", -1},                       // generalized layout under the UTC type
                    TimeCase{U, "24O619120000Z", -1},                         // a letter among the digits
                    TimeCase{G, "2024-6-19120000Z", -1},
                    TimeCase{G, "20241319120000Z", -1},                       // month 13
                    TimeCase{G, "20240619120000+01", -1},                     // short offset
                    TimeCase{G, "20240619120000Zjunk", -1},
                    TimeCase{G, "20240619120000.Z", -1},
                    TimeCase{V_ASN1_OCTET_STRING, "240619120000Z", -1}));

TEST(Asn1TimeCompare, OrdersTimesAndReportsMalformedOnes) {
    auto utc = asn1Time(U, "240619120000Z");
    auto gen = asn1Time(G, "20240619120001Z");
    auto bad = asn1Time(U, "garbage");
    // Starts at a value that is neither success nor failure, so the check for 0 below proves that
    // the comparison writes it.
    int error = -1;
    EXPECT_EQ(compareAsn1Times(utc.get(), gen.get(), error), -1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(compareAsn1Times(gen.get(), utc.get(), error), 1);
    EXPECT_EQ(compareAsn1Times(utc.get(), utc.get(), error), 0);
    // A result of 0 means equal times only when the error is 0 too; a malformed or null time also
    // returns 0, but with error 7.
    EXPECT_EQ(compareAsn1Times(utc.get(), bad.get(), error), 0);
    EXPECT_EQ(error, 7);
    EXPECT_EQ(compareAsn1Times(nullptr, utc.get(), error), 0);
    EXPECT_EQ(error, 7);

    EXPECT_EQ(compareAsn1TimeWith(utc.get(), error, kNoon), 0);
    EXPECT_EQ(error, 0);
    // The sign tells where the certificate's time lies relative to t: noon is later than noon
    // minus one second, hence 1.
    EXPECT_EQ(compareAsn1TimeWith(utc.get(), error, kNoon - 1), 1);
    EXPECT_EQ(compareAsn1TimeWith(utc.get(), error, kNoon + 1), -1);
    EXPECT_EQ(compareAsn1TimeWith(utc.get(), error, 0), 0);
    EXPECT_EQ(error, 7);   // t = 0 counts as no time
}

using Entries = std::vector<std::pair<std::string, std::string>>;

struct NameCase {
    const char* name;
    Entries a;
    Entries b;
    bool equal;
};

// Hands the caller an owned X509_NAME, which the tests wrap in a unique_ptr at once. Position -1
// with set 0 appends every entry as its own RDN, so the order of the list is the order in the
// name.
X509_NAME* makeName(const Entries& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const auto& [field, value] : entries)
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    return name;
}

class NameTable : public testing::TestWithParam<NameCase> {};

TEST_P(NameTable, ComparesLikeTheNameRules) {
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> a(makeName(GetParam().a), X509_NAME_free);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> b(makeName(GetParam().b), X509_NAME_free);
    // Compared both ways round, since a rule applied to only one side, such as trimming, would
    // show up as an asymmetric result.
    EXPECT_EQ(x509NamesEqual(a.get(), b.get()), GetParam().equal);
    EXPECT_EQ(x509NamesEqual(b.get(), a.get()), GetParam().equal);
}

// White space runs count as one space and ASCII case is ignored, so "a", two tabs, a space and "b"
// equals "A", a newline and "B". Bytes outside ASCII must match exactly. Enclosing quotes are
// dropped, yet quoted spaces still differ from an empty quoted value. Order, number and type of
// the entries all count.
INSTANTIATE_TEST_SUITE_P(
    Table, NameTable,
    testing::Values(
        NameCase{"CaseAndInnerSpaces", {{"O", "Test"}, {"CN", "John   Smith"}}, {{"O", "TEST"}, {"CN", "john smith"}}, true},
        NameCase{"OuterSpaces", {{"CN", "  Alice "}}, {{"CN", "Alice"}}, true},
        NameCase{"Quotes", {{"CN", "\"Alice B\""}}, {{"CN", "Alice B"}}, true},
        NameCase{"SpaceAgainstLetter", {{"CN", "AliceB"}}, {{"CN", "Alice B"}}, false},
        NameCase{"NonAsciiCaseIsExact", {{"CN", "\xC3\x84rger"}}, {{"CN", "\xC3\xA4rger"}}, false},
        NameCase{"Order", {{"O", "X"}, {"CN", "Y"}}, {{"CN", "Y"}, {"O", "X"}}, false},
        NameCase{"Count", {{"O", "X"}}, {{"O", "X"}, {"CN", "Y"}}, false},
        NameCase{"Type", {{"O", "X"}}, {{"OU", "X"}}, false},
        NameCase{"WhiteSpaceRuns", {{"CN", "a\t\t b"}}, {{"CN", "A\nB"}}, true},
        NameCase{"QuotedSpacesOnly", {{"CN", "\"  \""}}, {{"CN", "\"\""}}, false},
        NameCase{"BothEmpty", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(X509NameText, ListsLongNamesAndUtf8Values) {
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(makeName({{"C", "DE"}, {"CN", "J\xC3\xBCrgen"}}), X509_NAME_free);
    EXPECT_EQ(x509NameToText(name.get()), "countryName=DE; commonName=J\xC3\xBCrgen");
    EXPECT_EQ(x509NameToText(nullptr), "");
}

}  // namespace

// The "with RSA" ids name the same digests as their plain forms.
TEST(DigestTables, EveryDigestIdWithANidHasItsEvpDigest) {
    for (const auto& [id, nid] : Nbc::digestNidTable()) {
        const EVP_MD* md = Nbc::digestEvp(id);
        // Has to be an ASSERT, because the next line would read the type of a null digest.
        ASSERT_NE(md, nullptr) << id;
        EXPECT_EQ(EVP_MD_get_type(md), nid) << id;
    }
    // These two ids stand for no digest of their own, so a caller must expect null for them.
    EXPECT_EQ(Nbc::digestEvp(Nbc::kDigestNone), nullptr);
    EXPECT_EQ(Nbc::digestEvp(Nbc::kDigestCertificate), nullptr);
}
