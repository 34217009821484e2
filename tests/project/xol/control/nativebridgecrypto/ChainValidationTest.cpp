#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "tests/project/xol/control/nativebridgecrypto/ValidationFixture.h"
#include "tests/support/pki/Keys.h"

namespace {
namespace pki = testsupport::pki;
using Meridane::Crypto::CertStatus;
using testsupport::http::HttpResponse;

Meridane::Util::ByteBuffer derOf(const pki::Cert& cert) {
    pki::Bytes der = pki::certDer(cert.get());
    return Meridane::Util::ByteBuffer(der.data(), static_cast<int>(der.size()));
}

struct Expected {
    int32_t untrusted, revoked, selfSigned, pathIncomplete, expired;
    int overall;
};

class ChainValidation : public nbctest::ValidationTest {
protected:
    Expected validate(const pki::Cert& cert, long long time = -1) {
        CertStatus status;
        EXPECT_EQ(nbcValidateCertEx(derOf(cert), status, time), 0);
        return {status.untrusted, status.revoked, status.selfSigned, status.pathIncomplete, status.expired,
                status.getOverallStatus(0x10000)};
    }
    void trustHierarchy() {
        addToStore("ROOT", testPki->root.cert);
        addToStore("CA", testPki->intermediate.cert);
    }
};

#define EXPECT_STATUS(actual, u, r, s, p, e, o)                                          \
    do {                                                                                 \
        Expected got = (actual);                                                         \
        EXPECT_EQ(got.untrusted, u);                                                     \
        EXPECT_EQ(got.revoked, r);                                                       \
        EXPECT_EQ(got.selfSigned, s);                                                    \
        EXPECT_EQ(got.pathIncomplete, p);                                                \
        EXPECT_EQ(got.expired, e);                                                       \
        EXPECT_EQ(got.overall, o);                                                       \
    } while (false)

TEST_F(ChainValidation, AGoodCertificateUnderTheUsersRootIsAcceptable) {
    trustHierarchy();
    EXPECT_STATUS(validate(testPki->user.cert), 0, 0, 0, 0, 0, 0);
    EXPECT_GE(testPki->ocsp->requestCount(), 1u);
}

TEST_F(ChainValidation, ARevokedCertificateIsFoundByOcspOrByItsCrl) {
    trustHierarchy();
    EXPECT_STATUS(validate(testPki->revoked.cert), 0, 1, 0, 0, 0, 1);
    // Without the responder the CRL says the same.
    Nbc::ocspCache().clear();
    server.route(pki::TestPki::kOcspPath, HttpResponse::status_(503));
    nbctest::ScopedTmpDir freshCache;
    EXPECT_STATUS(validate(testPki->revoked.cert), 0, 1, 0, 0, 0, 1);
}

TEST_F(ChainValidation, OfflineRevocationIsUnknown) {
    trustHierarchy();
    server.stop();
    // The end certificate's status is unknown; the intermediate's missing CRL breaks the path as well.
    Expected got = validate(testPki->user.cert);
    EXPECT_EQ(got.revoked, 2);
    EXPECT_NE(got.overall, 0);
}

TEST_F(ChainValidation, WithoutTheRootInTheStoresTheChainIsUntrusted) {
    addToStore("CA", testPki->intermediate.cert);
    Expected got = validate(testPki->user.cert);
    EXPECT_EQ(got.untrusted, 1);
    EXPECT_EQ(got.overall, 1);
}

TEST_F(ChainValidation, ASelfSignedRootOfAnUntrustedStoreChainIsNoAnchor) {
    // The root sits in the CA store only: the store builds the whole chain but does not trust it.
    addToStore("CA", testPki->root.cert);
    addToStore("CA", testPki->intermediate.cert);
    Expected got = validate(testPki->user.cert);
    EXPECT_EQ(got.untrusted, 1);
    EXPECT_EQ(got.overall, 1);
}

TEST_F(ChainValidation, ASelfIssuedLeafIsTrustedOnlyAsItself) {
    trustHierarchy();
    EXPECT_STATUS(validate(testPki->selfSigned.cert), 1, 2, 1, 0, 0, 1);
    addToStore("ROOT", testPki->selfSigned.cert);
    EXPECT_STATUS(validate(testPki->selfSigned.cert), 0, 2, 1, 0, 0, 2);
    // Another certificate with the same subject and its own key is not the trusted one.
    pki::CertSpec spec;
    spec.subject = {{"CN", "Test Self-Signed"}};
    spec.serial = {0x78};
    spec.notBefore = testPki->now - pki::TestPki::kDay;
    spec.notAfter = testPki->now + pki::TestPki::kDay;
    pki::Key other = pki::pooledRsaKey(9);
    pki::Cert impostor = pki::issueCert(spec, other, nullptr, other);
    EXPECT_EQ(validate(impostor).untrusted, 1);
}

TEST_F(ChainValidation, AnExpiredIntermediateBreaksThePath) {
    addToStore("ROOT", testPki->root.cert);
    pki::CertSpec spec;
    spec.subject = {{"CN", "Test Expired CA"}};
    spec.serial = {0x33};
    spec.notBefore = testPki->now - 30 * pki::TestPki::kDay;
    spec.notAfter = testPki->now - pki::TestPki::kDay;
    spec.basicConstraints = "critical,CA:TRUE";
    spec.keyUsage = "critical,keyCertSign,cRLSign";
    pki::Entity expiredCa = testPki->issue(spec, pki::pooledRsaKey(10), &testPki->root);
    addToStore("CA", expiredCa.cert);
    pki::CertSpec leafSpec = testPki->leafSpec("Under Expired CA", {0x44});
    leafSpec.authorityInfoAccess.clear();
    leafSpec.crlDistributionPoints.clear();
    pki::Entity leaf = testPki->issue(leafSpec, pki::pooledRsaKey(11), &expiredCa);
    Expected got = validate(leaf.cert);
    EXPECT_EQ(got.pathIncomplete, 1);
    EXPECT_EQ(got.untrusted, 1);
    EXPECT_EQ(got.overall, 1);
}

TEST_F(ChainValidation, AnExpiredLeafIsExpired) {
    trustHierarchy();
    Expected got = validate(testPki->expired.cert);
    EXPECT_EQ(got.expired, 1);
    EXPECT_EQ(got.overall, 1);
}

TEST_F(ChainValidation, InputThatIsNoCertificateIsNotValidated) {
    CertStatus status;
    EXPECT_EQ(nbcValidateCertEx(Meridane::Util::ByteBuffer(), status, -1), 7);
    EXPECT_EQ(nbcValidateCertEx(Meridane::Util::ByteBuffer("\x30\x03\x01\x02\x03", 5), status, -1), 20);
    EXPECT_EQ(status.untrusted, 0);
    EXPECT_EQ(status.revoked, 0);
}

TEST_F(ChainValidation, TheChainAndItsRevocationDataAreHandedOut) {
    trustHierarchy();
    std::vector<Meridane::Util::String> intermediates{Meridane::Util::String(u"kept")}, roots, crls, ocsps;
    ASSERT_EQ(nbcGetCertificateChain(derOf(testPki->user.cert), intermediates, roots, crls, ocsps), 0);
    ASSERT_EQ(intermediates.size(), 2u);
    EXPECT_TRUE(intermediates[0] == Meridane::Util::String(u"kept"));
    EXPECT_EQ(roots.size(), 1u);
    EXPECT_EQ(crls.size(), 1u);    // the intermediate's, from the root's CRL
    EXPECT_EQ(ocsps.size(), 1u);   // the user's
}

}  // namespace

#include <sys/wait.h>

#include "tests/support/ldap/SlapdServer.h"

namespace {

TEST_F(ChainValidation, ACrlFromADirectoryRevokesAndADiskCopyServesAnotherProcess) {
    trustHierarchy();
    // A certificate whose only revocation source is a directory.
    testsupport::ldap::SlapdOptions options;
    pki::CertSpec spec = testPki->leafSpec("Directory User", {0x72});
    pki::Crl crl = testPki->intermediateCrlWith({{spec.serial, testPki->now - 600}});
    options.ldif = "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: test\no: Test\n\n"
                   "dn: cn=CA,dc=test\nobjectClass: applicationProcess\nobjectClass: certificationAuthority\ncn: CA\n" +
                   testsupport::ldap::ldifBinary("cACertificate;binary", pki::asString(pki::certDer(testPki->intermediate.cert.get()))) +
                   testsupport::ldap::ldifBinary("certificateRevocationList;binary", pki::asString(pki::crlDer(crl.get()))) +
                   testsupport::ldap::ldifBinary("authorityRevocationList;binary", pki::asString(pki::crlDer(testPki->rootCrl.get()))) + "\n";
    testsupport::ldap::SlapdServer slapd(options);
    ASSERT_TRUE(slapd.running()) << slapd.error();
    spec.authorityInfoAccess.clear();
    spec.crlDistributionPoints = "URI:" + slapd.url() + "/cn=CA%2Cdc=test?certificateRevocationList;binary";
    pki::Entity revokedInDirectory = testPki->issue(spec, pki::pooledRsaKey(12));
    EXPECT_STATUS(validate(revokedInDirectory.cert), 0, 1, 0, 0, 0, 1);

    // The user's OCSP answer lands on disk; another process, offline, reads it and gets a good verdict.
    EXPECT_STATUS(validate(testPki->user.cert), 0, 0, 0, 0, 0, 0);
    server.stop();
    slapd.stop();
    pid_t child = fork();
    if (child == 0) {
        Nbc::ocspCache().clear();
        Nbc::crlCache().clear();
        CertStatus status;
        int rc = nbcValidateCertEx(derOf(testPki->user.cert), status, -1);
        _exit(rc == 0 && status.getOverallStatus(0x10000) == 0 ? 0 : 1);
    }
    int exitStatus = -1;
    ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
}

}  // namespace
