/*
 * Checks how long an OCSP response may be used and how the in-memory cache answers lookups. The
 * freshness rule is tested first with plain numbers, then through the cache with real responses
 * that addResponse builds, parses again and adds under the certificate's ID. A lookup takes a
 * signing time, where -1 means the platform clock, which the tests pin when they need it. The
 * cache is one shared object, so the fixture empties it before and after each test.
 */
#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/OcspCache.h"
#include "tests/project/xol/control/nativebridgecrypto/LogCapture.h"
#include "tests/project/xol/control/nativebridgecrypto/PinnedClock.h"
#include "tests/support/pki/TestPki.h"

namespace {
namespace pki = testsupport::pki;
using namespace Nbc;

// One row of the table: times in seconds, with -1 for a time the response does not give, and the
// expected verdict.
struct FreshCase {
    int64_t thisUpdate, nextUpdate, signingTime;
    bool fresh;
};

class OcspFreshness : public testing::TestWithParam<FreshCase> {};

TEST_P(OcspFreshness, CoversTheSigningTime) {
    const FreshCase& c = GetParam();
    EXPECT_EQ(is_ocsp_up_to_date(c.thisUpdate, c.nextUpdate, c.signingTime), c.fresh);
}

// Without a nextUpdate a response lives 300 s from its thisUpdate: 1000 + 300 = 1300 is still
// fresh, 1301 is not. With one, nextUpdate is the last fresh second, and a signing time before
// thisUpdate is accepted as well.
INSTANTIATE_TEST_SUITE_P(Table, OcspFreshness,
                         testing::Values(FreshCase{1000, -1, 1100, true},    // 100 s after thisUpdate
                                         FreshCase{1000, -1, 1300, true},    // the default life, to the second
                                         FreshCase{1000, -1, 1301, false},
                                         FreshCase{1000, 2000, 2000, true},  // nextUpdate itself
                                         FreshCase{1000, 2000, 2001, false},
                                         FreshCase{5000, 6000, 1000, true},  // no lower bound
                                         FreshCase{-1, -1, 298, true}));     // unreadable thisUpdate

TEST(OcspFreshnessNow, MinusOneMeansTheCurrentTime) {
    // The clock takes the place of the signing time: at 2000 it stands on nextUpdate and the
    // response is fresh, one second later it is not.
    nbctest::PinnedClock clock(2000);
    EXPECT_TRUE(is_ocsp_up_to_date(1000, 2000, -1));
    clock.set(2001);
    EXPECT_FALSE(is_ocsp_up_to_date(1000, 2000, -1));
}

TEST(OcspFreshnessLog, TracesTheTimes) {
    nbctest::LogCapture log;
    is_ocsp_up_to_date(1000, 2000, 2001);
    // contains compares complete lines, so the expected texts repeat the log's wording and
    // brackets exactly.
    EXPECT_TRUE(log.contains(4, "| NB CRYPTO | is_ocsp_up_to_date: signing_time = 2001; not_before = 1000); not_after = 2000.\n"));
    EXPECT_TRUE(log.contains(
        4, "| NB CRYPTO | is_ocsp_up_to_date <--  (not_after != -1 && signing_time > not_after) = true; return false.\n"));
}

class OcspCacheTest : public testing::Test {
protected:
    static pki::TestPki& testPki() {
        // Built on first use and shared by the suite's tests; only the cache is emptied between
        // them.
        static pki::TestPki p("http://127.0.0.1:9", 1700000000);
        return p;
    }
    void SetUp() override { ocspCache().clear(); }
    void TearDown() override { ocspCache().clear(); }

    // Adds the OCSP response for `cert` the way the OCSP client does, with the times read from it.
    void addResponse(const pki::Entity& cert, pki::OcspAnswer answer, pki::OcspTimes times) {
        pki::Bytes der = pki::buildOcspResponse(cert.cert, testPki().intermediate.cert, answer, times,
                                                testPki().ocspSigner.cert, testPki().ocspSigner.key);
        // d2i_OCSP_RESPONSE moves the pointer it is given past the bytes it reads, so it gets a
        // pointer of its own.
        const unsigned char* p = der.data();
        OcspResponseHolder response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
        OcspBasicRespHolder basic(OCSP_response_get1_basic(response.get()));
        int reason = 0;
        // OCSP_single_get0_status sets these to times inside the response and passes on no
        // ownership, so basic has to live until add has returned. They stay null for times that
        // the response does not carry.
        ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
        int status = OCSP_single_get0_status(OCSP_resp_get0(basic.get(), 0), &reason, &revoked, &thisUpdate, &nextUpdate);
        ocspCache().add(id(cert), response.get(), status, nextUpdate, thisUpdate, revoked);
    }
    OcspCertIdHolder id(const pki::Entity& cert) { return OcspCertIdHolder(cert.cert.get(), testPki().intermediate.cert.get()); }
};

TEST_F(OcspCacheTest, AnOutdatedEntryIsDroppedOnlyByALookupAtTheCurrentTime) {
    const int64_t t0 = testPki().now;
    addResponse(testPki().user, {pki::OcspAnswer::Good, 0}, {t0, t0 + 100});
    // The clock stands at t0 + 500, beyond the nextUpdate of t0 + 100. A lookup for t0 + 50 still
    // gets the answer and leaves the entry alone. The lookup at the current time finds it outdated
    // and removes it, after which even t0 + 50 finds nothing.
    nbctest::PinnedClock clock(t0 + 500);
    OcspResponseHolder copy;
    EXPECT_EQ(lookupOcspStatus(id(testPki().user), t0 + 50, &copy), kOcspGood);   // a past signing time
    ASSERT_TRUE(copy);
    EXPECT_EQ(OCSP_response_status(copy.get()), OCSP_RESPONSE_STATUS_SUCCESSFUL);
    EXPECT_EQ(ocspCache().size(), 1u);
    // copy still holds the response of the first lookup, so finding it empty afterwards shows that
    // a miss resets it.
    EXPECT_EQ(lookupOcspStatus(id(testPki().user), -1, &copy), kOcspNoEntry);
    EXPECT_FALSE(copy);
    EXPECT_EQ(ocspCache().size(), 0u);
    EXPECT_EQ(lookupOcspStatus(id(testPki().user), t0 + 50, nullptr), kOcspNoEntry);
}

TEST_F(OcspCacheTest, ARevocationCountsOnlyFromItsTime) {
    const int64_t t0 = testPki().now;
    addResponse(testPki().revoked, {pki::OcspAnswer::Revoked, t0 - 1000}, {t0, t0 + 3600});
    // The revocation dates from t0 - 1000. A signing time 1000 s earlier still counts as good,
    // while the second of the revocation itself already counts as revoked.
    EXPECT_EQ(lookupOcspStatus(id(testPki().revoked), t0 - 2000, nullptr), kOcspGood);
    EXPECT_EQ(lookupOcspStatus(id(testPki().revoked), t0 - 1000, nullptr), kOcspRevoked);
    EXPECT_EQ(lookupOcspStatus(id(testPki().revoked), t0 + 10, nullptr), kOcspRevoked);
}

TEST_F(OcspCacheTest, ALaterResponseReplacesTheEntry) {
    const int64_t t0 = testPki().now;
    addResponse(testPki().user, {pki::OcspAnswer::Good, 0}, {t0, t0 + 100});
    addResponse(testPki().user, {pki::OcspAnswer::Revoked, t0 - 5}, {t0, t0 + 100});
    // Both responses have the same ID, so the size stays 1, and the revocation at t0 - 5 now
    // answers for t0.
    EXPECT_EQ(ocspCache().size(), 1u);
    EXPECT_EQ(lookupOcspStatus(id(testPki().user), t0, nullptr), kOcspRevoked);
}

TEST_F(OcspCacheTest, ACertificateWithoutIssuerHasNoEntry) {
    addResponse(testPki().user, {pki::OcspAnswer::Good, 0}, {testPki().now, std::nullopt});
    // An ID needs the issuer, so the holder stays empty. A lookup accepts such a holder and
    // reports no entry, although the cache holds one for this very certificate.
    OcspCertIdHolder noIssuer(testPki().user.cert.get(), nullptr);
    EXPECT_FALSE(noIssuer);
    EXPECT_EQ(lookupOcspStatus(noIssuer, testPki().now, nullptr), kOcspNoEntry);
}

}  // namespace
