// Which CRL the certificate services' CRL caches answer a certificate with: only one that covers it, and
// the newest of those; an older list fetched later replaces nothing.
#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "tests/project/xol/control/nativebridgecrypto/ValidationFixture.h"
#include "tests/support/pki/Keys.h"

namespace {
namespace pki = testsupport::pki;
using Meridane::Crypto::CertStatus;
using testsupport::http::HttpResponse;

class CrlAnswers : public nbctest::ValidationTest {
protected:
    void SetUp() override {
        nbctest::ValidationTest::SetUp();
        addToStore("ROOT", testPki->root.cert);
        addToStore("CA", testPki->intermediate.cert);
        // No responder: the CRLs decide.
        server.route(pki::TestPki::kOcspPath, HttpResponse::status_(503));
    }
    // 0 valid, 1 invalid, 2 unknown; `revoked` gets the status's revoked field.
    int validate(const pki::Cert& cert, int32_t* revoked = nullptr) {
        pki::Bytes der = pki::certDer(cert.get());
        CertStatus status;
        EXPECT_EQ(nbcValidateCertEx(Meridane::Util::ByteBuffer(der.data(), static_cast<int>(der.size())), status, -1), 0);
        if (revoked) *revoked = status.revoked;
        return status.getOverallStatus(0x10000);
    }
    pki::Entity leafAt(const std::string& name, pki::Bytes serial, const std::string& crlUrl) {
        pki::CertSpec spec = testPki->leafSpec(name, std::move(serial));
        spec.authorityInfoAccess.clear();
        spec.crlDistributionPoints = "URI:" + crlUrl;
        return testPki->issue(spec, pki::pooledRsaKey(19));
    }
    pki::Crl intermediateCrl(int64_t thisUpdate, std::vector<pki::RevokedEntry> revoked, std::string idp = {}) {
        pki::CrlSpec spec;
        spec.thisUpdate = thisUpdate;
        spec.nextUpdate = testPki->now + 5 * pki::TestPki::kDay;
        spec.revoked = std::move(revoked);
        spec.issuingDistributionPoint = std::move(idp);
        return pki::issueCrl(spec, testPki->intermediate.cert, testPki->intermediate.key);
    }
    void serve(const std::string& path, const pki::Crl& crl) {
        server.route(path, HttpResponse::ok(pki::asString(pki::crlDer(crl.get()))));
    }
};

// One CA keeps its revocations in two lists, each at its own place; a certificate names one of them. The
// list of the other part, met first, neither answers for it (as "valid", or as a scope mismatch that reads
// as a bad signature) nor keeps its own list from being fetched, whether the lists say their scope or not.
TEST_F(CrlAnswers, EachPartOfAPartitionedCaAnswersOnlyForItsOwnCertificates) {
    for (bool namesItsScope : {true, false}) {
        SCOPED_TRACE(namesItsScope ? "lists that name their scope" : "lists that do not");
        const std::string tag = namesItsScope ? "named" : "plain";
        const std::string pathA = "/" + tag + "-a.crl", pathB = "/" + tag + "-b.crl";
        const unsigned char row = namesItsScope ? 0x10 : 0x20;
        pki::Entity inA = leafAt("Part A", {0x61, row}, server.url(pathA));
        pki::Entity goodInB = leafAt("Part B", {0x62, row}, server.url(pathB));
        pki::Entity revokedInB = leafAt("Part B Revoked", {0x63, row}, server.url(pathB));
        const int64_t issued = testPki->now - 3600;
        serve(pathA, intermediateCrl(issued, {}, namesItsScope ? server.url(pathA) : std::string()));
        serve(pathB, intermediateCrl(issued, {{pki::serialOf(revokedInB.cert.get()), issued - 600}},
                                     namesItsScope ? server.url(pathB) : std::string()));

        EXPECT_EQ(validate(inA.cert), 0);
        EXPECT_EQ(validate(goodInB.cert), 0);
        int32_t revoked = 0;
        EXPECT_EQ(validate(revokedInB.cert, &revoked), 1);
        EXPECT_EQ(revoked, 1);
        // And the other way round, with both lists known.
        EXPECT_EQ(validate(inA.cert), 0);
    }
}

// A server that hands out an older list, still within its validity, when an expired certificate of the CA is
// validated (the current list was issued after it expired): that list serves the expired certificate, but
// neither the memory cache nor the disk cache takes it in place of the newer one, which still revokes.
TEST_F(CrlAnswers, AnOlderCrlFetchedAfterANewerOneReplacesNothing) {
    int32_t revoked = 0;
    EXPECT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    EXPECT_EQ(revoked, 1);
    serve(pki::TestPki::kIntermediateCrlPath, intermediateCrl(testPki->now - 2 * pki::TestPki::kDay, {}));
    server.clearRequests();
    validate(testPki->expired.cert);
    size_t fetched = 0;
    for (const auto& request : server.requests()) fetched += request.path == pki::TestPki::kIntermediateCrlPath;
    ASSERT_GE(fetched, 1u);   // the older list was fetched

    EXPECT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    EXPECT_EQ(revoked, 1);
    // A process that starts afresh reads the disk cache.
    Nbc::crlCache().clear();
    EXPECT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    EXPECT_EQ(revoked, 1);
}

}  // namespace
