/*
 * Feeds handmade tokens to CDUTObj and checks what its claim readers return or throw. The token
 * helper assembles the three dot-separated parts and can mark the object as verified through a
 * test access class, so no real signature is needed. Header data must be readable at any time,
 * payload data only after verification. The two table suites also pin down what is left in the
 * output list when reading fails halfway.
 */
#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "tests/support/cdut/CdutTestAccess.h"
#include "tests/support/pki/PkiTypes.h"

namespace {
using testsupport::pki::base64Url;

// The last part is a fixed text, not a signature over the other two. With verified set to false
// the object stays in the state it has straight after construction.
CDUT::CDUTObj token(const std::string& header, const std::string& payload, bool verified = true) {
    CDUT::CDUTObj obj(base64Url(header) + "." + base64Url(payload) + ".c2ln");
    if (verified) CDUT::CdutTestAccess::markVerified(obj);
    return obj;
}

// A claim comes back as JSON text rather than as a plain value: a string keeps its quotes, so alg
// gives RS256 with quotes around it, and nested values carry no white space.
TEST(CdutClaims, HeaderAndPayloadClaimsComeBackAsCompactJson) {
    auto obj = token(R"({"alg":"RS256","x5c":["QUJD","REVG"]})", R"({"exp":1750000000,"n":{"a":[1,true,null]}})");
    EXPECT_EQ(obj.getHeaderClaim("alg"), "\"RS256\"");
    EXPECT_EQ(obj.getHeaderClaim("x5c"), "[\"QUJD\",\"REVG\"]");
    EXPECT_EQ(obj.getPayloadClaim("exp"), "1750000000");
    EXPECT_EQ(obj.getPayloadClaim("n"), "{\"a\":[1,true,null]}");
    EXPECT_THROW(obj.getHeaderClaim("kid"), CDUT::ClaimNotPresentException);
    EXPECT_THROW(obj.getPayloadClaim("whitelist"), CDUT::ClaimNotPresentException);
}

TEST(CdutClaims, PayloadNeedsAVerifiedToken) {
    auto obj = token(R"({"alg":"RS256"})", R"({"exp":1})", false);
    try {
        obj.getPayloadClaim("exp");
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Payload claim information should not be extracted from CDUT before CDUT has been verified.");
    }
    std::vector<TrustedCertRecord> records;
    // The whitelist comes from the payload, so it is held back by the same rule.
    EXPECT_THROW(obj.getWhitelist(records), std::logic_error);
    EXPECT_EQ(obj.getHeaderClaim("alg"), "\"RS256\"");   // the header is readable before
}

TEST(CdutClaims, MalformedTokensThrowTheirOwnError) {
    for (const std::string& text : std::vector<std::string>{"", "a.b", "a.b.c.d", "%%%.e30.x", base64Url("[1]") + "." + base64Url("{}") + ".x",
                             base64Url("{bad") + "." + base64Url("{}") + ".x"}) {
        // Built outside the EXPECT_THROW, so the constructor must accept any text and the decoding
        // error has to come from the first claim that is read. The texts cover a wrong number of
        // parts, a header that is not base64url, a header that is an array and a header with
        // broken JSON.
        CDUT::CDUTObj obj(text);
        EXPECT_THROW(obj.getHeaderClaim("alg"), CDUT::TokenDecodeException) << text;
    }
}

struct X5cCase {
    const char* name;
    std::string header;
    std::vector<std::string> appended;
    // The text "missing" is a marker for ClaimNotPresentException; other non-empty texts must
    // equal the message of the exception.
    std::string error;   // empty: no throw
};

class X5cTable : public testing::TestWithParam<X5cCase> {};

TEST_P(X5cTable, AppendsTheChainOrThrows) {
    // Left unverified on purpose: getX5c reads the header, so it must work before verification.
    auto obj = token(GetParam().header, "{}", false);
    // The entry already in the list shows that getX5c appends and does not clear what the caller
    // passed in.
    std::vector<std::string> out{"existing"};
    std::vector<std::string> expected{"existing"};
    expected.insert(expected.end(), GetParam().appended.begin(), GetParam().appended.end());
    if (GetParam().error.empty()) {
        obj.getX5c(out);
    } else {
        try {
            obj.getX5c(out);
            FAIL() << "no exception";
        } catch (const CDUT::ClaimNotPresentException&) {
            EXPECT_EQ(GetParam().error, "missing");
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), GetParam().error);
        }
    }
    // Checked after a failure too: with "MIIB", 5, "MIIC" the first text has already been appended
    // when the number is met, and it stays.
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, X5cTable,
    testing::Values(X5cCase{"TwoCertificates", R"({"x5c":["MIIB","MIIC"]})", {"MIIB", "MIIC"}, ""},
                    X5cCase{"Empty", R"({"x5c":[]})", {}, ""},
                    X5cCase{"NumberSecond", R"({"x5c":["MIIB",5,"MIIC"]})", {"MIIB"},
                            "Failed to extract x5c data from CDUT. JSON within x5c array is not a string."},
                    X5cCase{"NotArray", R"({"x5c":"MIIB"})", {}, "Failed to extract x5c data from CDUT. JSON under x5c tag is not an array."},
                    X5cCase{"Missing", R"({"alg":"RS256"})", {}, "missing"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WhitelistCase {
    const char* name;
    std::string payload;
    std::vector<std::vector<std::string>> records;   // type, issuer, serialNumber, public, signature
    std::string error;
};

class WhitelistTable : public testing::TestWithParam<WhitelistCase> {};

// As with the chain, records read before a bad entry remain in the list, so a caller that catches
// the exception still holds a partial list.
TEST_P(WhitelistTable, GivesOneRecordPerEntry) {
    auto obj = token(R"({"alg":"RS256"})", GetParam().payload);
    std::vector<TrustedCertRecord> records;
    if (GetParam().error.empty()) {
        obj.getWhitelist(records);
    } else {
        try {
            obj.getWhitelist(records);
            FAIL() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), GetParam().error);
        }
    }
    // Must stop the test on a mismatch, as the loop indexes the expected records with the same i.
    ASSERT_EQ(records.size(), GetParam().records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        EXPECT_EQ((std::vector<std::string>{r.type, r.issuer, r.serialNumber, r.publicKey, r.signature}), GetParam().records[i]);
    }
}

// Absent members become empty texts and unknown ones are ignored. 9007199254740993 is 2^53 + 1,
// which a double would round to ...992, so the row shows that integers do not pass through
// floating point. The 23-digit number exceeds 64 bits and is refused instead of rounded. A payload
// without a whitelist gives no records and no error, whereas a whitelist of the wrong kind throws.
INSTANTIATE_TEST_SUITE_P(
    Table, WhitelistTable,
    testing::Values(
        WhitelistCase{"IssuerAndSerial",
                      R"({"whitelist":[{"type":"ISN","issuer":"CN=CA","serialNumber":"0A1B","signature":"c2ln","extra":1}]})",
                      {{"ISN", "CN=CA", "0A1B", "", "c2ln"}}, ""},
        WhitelistCase{"PublicKeyOnly", R"({"whitelist":[{"type":"PUBK","public":"MIIB"}]})", {{"PUBK", "", "", "MIIB", ""}}, ""},
        WhitelistCase{"NumbersStayExact",
                      R"({"whitelist":[{"type":"ISN","serialNumber":9007199254740993},{"serialNumber":-12,"issuer":2}]})",
                      {{"ISN", "", "9007199254740993", "", ""}, {"", "2", "-12", "", ""}}, ""},
        WhitelistCase{"NumbersThatCannotStayExactAreRefused",
                      R"({"whitelist":[{"type":"ISN"},{"serialNumber":12345678901234567890123}]})",
                      {{"ISN", "", "", "", ""}},
                      "Failed to extract whitelist data from CDUT. A number within a whitelist entry is not an integer "
                      "of at most 64 bits."},
        WhitelistCase{"OtherKinds", R"({"whitelist":[{"type":true,"issuer":null,"serialNumber":[1],"public":{"a":1}}]})",
                      {{"true", "null", "array", "object", ""}}, ""},
        WhitelistCase{"SecondNotAnObject", R"({"whitelist":[{"type":"ISN"},"x"]})", {{"ISN", "", "", "", ""}},
                      "Failed to extract whitelist data from CDUT. JSON within whitelist array is not an object."},
        WhitelistCase{"NoWhitelistTrustsNoServer", R"({"iat":1})", {}, ""},
        WhitelistCase{"NotAnArray", R"({"whitelist":{"type":"ISN"}})", {},
                      "Failed to extract whitelist data from CDUT. JSON under whitelist tag is not an array."}),
    [](const auto& info) { return std::string(info.param.name); });

// The overload without arguments returns the records itself. The empty header shows that reading
// the whitelist needs no header claim.
TEST(CdutClaims, WhitelistByValue) {
    auto obj = token("{}", R"({"whitelist":[{"type":"PUBK"}]})");
    EXPECT_EQ(obj.getWhitelist().size(), 1u);
}

}  // namespace
