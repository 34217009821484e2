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
    pki::Crl intermediateCrl(int64_t thisUpdate, std::vector<pki::RevokedEntry> revoked, std::string idp = {},
                             bool delta = false) {
        pki::CrlSpec spec;
        spec.delta = delta;
        spec.crlNumber = delta ? 3 : 1;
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

// A server that hands out an older list, still within its validity, when the CRL of an expired certificate of
// the CA is fetched (the current list was issued after it expired): the later list on disk is what the fetch
// answers with, and neither the memory cache nor the disk cache takes the older one in its place.
TEST_F(CrlAnswers, AnOlderCrlFetchedAfterANewerOneReplacesNothing) {
    int32_t revoked = 0;
    EXPECT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    EXPECT_EQ(revoked, 1);
    serve(pki::TestPki::kIntermediateCrlPath, intermediateCrl(testPki->now - 2 * pki::TestPki::kDay, {}));
    server.clearRequests();
    Nbc::crlCache().clear();
    X509* ca = testPki->intermediate.cert.get();
    Nbc::X509CrlHolder crl = Nbc::downloadCrlForCert(testPki->expired.cert.get(), ca, Nbc::CRLDF_DO_DOWNLOAD);
    size_t fetched = 0;
    for (const auto& request : server.requests()) fetched += request.path == pki::TestPki::kIntermediateCrlPath;
    ASSERT_GE(fetched, 1u);   // the older list was fetched
    ASSERT_TRUE(crl);
    EXPECT_EQ(X509_CRL_get0_by_cert(crl.get(), nullptr, testPki->revoked.cert.get()), 1);
    ASSERT_EQ(Nbc::crlCache().forIssuer(ca).size(), 1u);
    EXPECT_EQ(X509_CRL_get0_by_cert(Nbc::crlCache().forIssuer(ca)[0], nullptr, testPki->revoked.cert.get()), 1);

    EXPECT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    EXPECT_EQ(revoked, 1);
    // A process that starts afresh reads the disk cache.
    Nbc::crlCache().clear();
    EXPECT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    EXPECT_EQ(revoked, 1);
}

// What the services hold is never older than what they have seen. The current list is on disk and nothing
// is in memory (a new process, or the entry dropped); the CA's point now serves an older list, still within
// its validity. An expired certificate of that point reads the disk like any other, and a fetch that brings
// the older list takes the later disk copy instead: the revoked certificate stays revoked in either order.
TEST_F(CrlAnswers, TheLaterListOnDiskAnswersAfterARestartWhicheverCertificateComesFirst) {
    int32_t revoked = 0;
    ASSERT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    ASSERT_EQ(revoked, 1);
    serve(pki::TestPki::kIntermediateCrlPath, intermediateCrl(testPki->now - 2 * pki::TestPki::kDay, {}));
    const struct {
        const char* name;
        std::vector<const pki::Entity*> order;
    } rows[] = {
        {"expired first", {&testPki->expired, &testPki->revoked}},
        {"revoked first", {&testPki->revoked, &testPki->expired, &testPki->revoked}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Nbc::crlCache().clear();
        for (const pki::Entity* entity : row.order) {
            if (entity == &testPki->expired) {
                validate(entity->cert);
                continue;
            }
            revoked = 0;
            EXPECT_EQ(validate(entity->cert, &revoked), 1);
            EXPECT_EQ(revoked, 1);
        }
    }
}

// Only a list that covers the certificate it was fetched for is kept. A delta list and another part's list,
// later than the covering one and served at its point, replace it neither in memory nor on disk, so that an
// older list replayed after them does not answer; a later issue of the covering list still judges.
TEST_F(CrlAnswers, AListThatDoesNotCoverTheCertificateReplacesNothing) {
    const std::string path = pki::TestPki::kIntermediateCrlPath;
    X509* ca = testPki->intermediate.cert.get();
    int32_t revoked = 0;
    ASSERT_EQ(validate(testPki->revoked.cert, &revoked), 1);
    const int64_t later = testPki->now - 60;
    const struct {
        const char* name;
        pki::Crl crl;
    } strangers[] = {
        {"a delta list", intermediateCrl(later, {}, {}, true)},
        {"another part's list", intermediateCrl(later, {}, server.url("/pki/other-part.crl"))},
    };
    for (const auto& stranger : strangers) {
        SCOPED_TRACE(stranger.name);
        serve(path, stranger.crl);
        EXPECT_FALSE(Nbc::downloadCrlForCert(testPki->revoked.cert.get(), ca, Nbc::CRLDF_DO_DOWNLOAD));
        serve(path, intermediateCrl(testPki->now - 2 * pki::TestPki::kDay, {}));
        for (const char* cache : {"memory", "disk"}) {
            SCOPED_TRACE(cache);
            if (cache[0] == 'd') Nbc::crlCache().clear();
            revoked = 0;
            EXPECT_EQ(validate(testPki->revoked.cert, &revoked), 1);
            EXPECT_EQ(revoked, 1);
        }
    }
    const pki::Bytes userSerial = pki::serialOf(testPki->user.cert.get());
    serve(path, intermediateCrl(testPki->now - 30, {{pki::serialOf(testPki->revoked.cert.get()), testPki->now - 600},
                                                    {userSerial, testPki->now - 45}}));
    ASSERT_TRUE(Nbc::downloadCrlForCert(testPki->user.cert.get(), ca, Nbc::CRLDF_DO_DOWNLOAD));
    revoked = 0;
    EXPECT_EQ(validate(testPki->user.cert, &revoked), 1);
    EXPECT_EQ(revoked, 1);
}

// Among the lists that answer for a certificate the newest does, whichever was kept first.
TEST_F(CrlAnswers, TheNewestApplicableListAnswersWhicheverWasKeptFirst) {
    X509* ca = testPki->intermediate.cert.get();
    const std::string a = server.url("/pki/a.crl"), b = server.url("/pki/b.crl");
    pki::Cert cert = pki::withDistributionPoints(testPki->user.cert.get(), {{a, b}});
    pki::Crl older = intermediateCrl(testPki->now - 2 * pki::TestPki::kDay, {});
    pki::Crl newer = intermediateCrl(testPki->now - 3600, {});
    for (bool newerFirst : {true, false}) {
        SCOPED_TRACE(newerFirst ? "newer kept first" : "older kept first");
        Nbc::crlCache().clear();
        ASSERT_TRUE(Nbc::crlCache().put(ca, a, (newerFirst ? newer : older).get()));
        ASSERT_TRUE(Nbc::crlCache().put(ca, b, (newerFirst ? older : newer).get()));
        EXPECT_EQ(Nbc::crlCache().newestFor(cert.get(), ca, [](X509_CRL*) { return true; }), newer.get());
    }
}

}  // namespace
