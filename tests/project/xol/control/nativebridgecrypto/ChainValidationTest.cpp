#include <gtest/gtest.h>

#include <optional>

#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "tests/project/xol/control/nativebridgecrypto/ValidationFixture.h"
#include "tests/support/pki/Impostor.h"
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

TEST_F(ChainValidation, AnExpiredLeafIsExpiredButStillTrusted) {
    trustHierarchy();
    Expected got = validate(testPki->expired.cert);
    EXPECT_EQ(got.expired, 1);
    EXPECT_EQ(got.untrusted, 0);
    EXPECT_EQ(got.pathIncomplete, 0);
    EXPECT_EQ(got.overall, 1);
    // Judged at a time it was valid, it is what it was then.
    got = validate(testPki->expired.cert, testPki->now - 2 * pki::TestPki::kDay);
    EXPECT_EQ(got.expired, 0);
    EXPECT_EQ(got.untrusted, 0);
    EXPECT_EQ(got.pathIncomplete, 0);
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

#include "project/xol/control/nativebridgecrypto/StoreChain.h"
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

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "tests/support/http/SilentServer.h"
#include "tests/support/http/StalledListener.h"

namespace {

// A CRL in the intermediate's name, signed by a key that is not the intermediate's.
pki::Crl forgedIntermediateCrl(const pki::TestPki& p, std::vector<pki::RevokedEntry> revoked) {
    pki::Key key = pki::pooledRsaKey(13);
    pki::CrlSpec spec;
    spec.thisUpdate = p.now - 3600;
    spec.nextUpdate = p.now + 7 * pki::TestPki::kDay;
    spec.revoked = std::move(revoked);
    return pki::issueCrl(spec, pki::impostorOf(p.intermediate.cert.get(), key), key);
}

TEST_F(ChainValidation, AForgedCrlNeitherRevokesNorIsKept) {
    trustHierarchy();
    server.route(pki::TestPki::kOcspPath, HttpResponse::status_(503));
    const std::string crlUrl = testPki->url(pki::TestPki::kIntermediateCrlPath);
    // A substituted download that lists the good user: its revocation status is unknown, never revoked.
    server.route(pki::TestPki::kIntermediateCrlPath,
                 HttpResponse::ok(pki::asString(pki::crlDer(
                     forgedIntermediateCrl(*testPki, {{pki::serialOf(testPki->user.cert.get()), testPki->now - 600}}).get()))));
    EXPECT_STATUS(validate(testPki->user.cert), 0, 2, 0, 0, 0, 2);
    EXPECT_TRUE(Nbc::crlCache().forIssuer(testPki->intermediate.cert.get()).empty());
    EXPECT_NE(::access(Nbc::cacheFilePath(crlUrl, ".crl").c_str(), F_OK), 0);

    // Another CA's certificate names a forged, empty CRL of the intermediate: it must not take the place of
    // the intermediate's real CRL, which revokes.
    server.route("/forged.crl", HttpResponse::ok(pki::asString(pki::crlDer(forgedIntermediateCrl(*testPki, {}).get()))));
    pki::CertSpec spec = testPki->leafSpec("Other CA User", {0x73});
    spec.authorityInfoAccess.clear();
    spec.crlDistributionPoints = "URI:" + server.url("/forged.crl");
    pki::Entity other = testPki->issue(spec, pki::pooledRsaKey(14), &testPki->root);
    validate(other.cert);
    EXPECT_TRUE(Nbc::crlCache().forIssuer(testPki->intermediate.cert.get()).empty());
    testsupport::http::servePki(server, *testPki);
    server.route(pki::TestPki::kOcspPath, HttpResponse::status_(503));
    EXPECT_STATUS(validate(testPki->revoked.cert), 0, 1, 0, 0, 0, 1);
}

TEST_F(ChainValidation, ExceptionsEndTheValidationWithMinusOne) {
    trustHierarchy();
    // The revocation cache cannot be had: the temporary folder lies under a plain file.
    const std::string file = tmp.path() + "/file";
    pki::writeFile(file, "x");
    setenv("TMPDIR", (file + "/sub").c_str(), 1);
    CertStatus status;
    EXPECT_EQ(nbcValidateCertEx(derOf(testPki->user.cert), status, -1), -1);
    EXPECT_EQ(status.revoked, 0);
    EXPECT_EQ(status.untrusted, 0);
    // The chain collection ends the same way, and hands out nothing.
    std::vector<Meridane::Util::String> intermediates{Meridane::Util::String(u"kept")}, roots, crls, ocsps;
    EXPECT_EQ(nbcGetCertificateChain(derOf(testPki->user.cert), intermediates, roots, crls, ocsps), -1);
    EXPECT_EQ(intermediates.size(), 1u);
    EXPECT_TRUE(roots.empty() && crls.empty() && ocsps.empty());
    setenv("TMPDIR", tmp.path().c_str(), 1);
}

TEST_F(ChainValidation, TheChainHandedOutFollowsTheStoresTrust) {
    // The root sits in the CA store only: it is handed out as an intermediate, never as a root.
    addToStore("CA", testPki->root.cert);
    addToStore("CA", testPki->intermediate.cert);
    std::vector<Meridane::Util::String> intermediates, roots, crls, ocsps;
    ASSERT_EQ(nbcGetCertificateChain(derOf(testPki->user.cert), intermediates, roots, crls, ocsps), 0);
    EXPECT_TRUE(roots.empty());
    EXPECT_EQ(intermediates.size(), 2u);
}

// A copy of the certificate whose signature no longer verifies (its last byte, the signature's, flipped).
pki::Cert withBrokenSignature(const pki::Cert& cert) {
    pki::Bytes der = pki::certDer(cert.get());
    der.back() ^= 0x01;
    return pki::certFromDer(der);
}

// The store's chain and the validation both judge signatures: a broken one anywhere on the path, the root's
// own included, leaves the certificate untrusted, and the store's verdict is the same within a bridge call.
TEST_F(ChainValidation, ABrokenSignatureOnThePathIsNeverTrusted) {
    struct Case {
        const char* broken;
        bool user, intermediate, root;
        Expected expected;
    };
    const Case cases[] = {
        {"the user's certificate", true, false, false, {1, 0, 0, 0, 0, 1}},
        {"the intermediate", false, true, false, {1, 2, 0, 1, 0, 1}},
        {"the root's own", false, false, true, {1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broken);
        const testsupport::ScopedPlatformRoot freshStores;
        addToStore("ROOT", c.root ? withBrokenSignature(testPki->root.cert) : testPki->root.cert);
        addToStore("CA", c.intermediate ? withBrokenSignature(testPki->intermediate.cert) : testPki->intermediate.cert);
        const pki::Cert user = c.user ? withBrokenSignature(testPki->user.cert) : testPki->user.cert;
        for (bool snapshot : {false, true}) {
            std::optional<Nbc::StoreChainSnapshot> scope;
            if (snapshot) scope.emplace();
            const Expected& e = c.expected;
            EXPECT_STATUS(validate(user), e.untrusted, e.revoked, e.selfSigned, e.pathIncomplete, e.expired, e.overall);
            // The chain handed out in the same call has no trusted root either.
            std::vector<Meridane::Util::String> intermediates, roots, crls, ocsps;
            EXPECT_EQ(nbcGetCertificateChain(derOf(user), intermediates, roots, crls, ocsps), 0);
            EXPECT_TRUE(roots.empty());
            EXPECT_EQ(intermediates.size(), 2u);
        }
    }
}

// One bridge call sees one state of the stores: a root added during it counts from the next call on.
TEST_F(ChainValidation, WithinASnapshotTheStoresChainIsBuiltOnce) {
    addToStore("CA", testPki->intermediate.cert);
    const auto rootsNow = [&] {
        std::vector<Meridane::Util::String> intermediates, roots, crls, ocsps;
        EXPECT_EQ(nbcGetCertificateChain(derOf(testPki->user.cert), intermediates, roots, crls, ocsps), 0);
        return roots.size();
    };
    {
        const Nbc::StoreChainSnapshot snapshot;
        EXPECT_EQ(rootsNow(), 0u);
        addToStore("Root", testPki->root.cert);
        EXPECT_EQ(rootsNow(), 0u);
    }
    EXPECT_EQ(rootsNow(), 1u);
}

class FetchBounds : public ChainValidation {
protected:
    void TearDown() override {
        Nbc::resetFetchLimits();
        ChainValidation::TearDown();
    }
    // A certificate of `spec` from a CA that nobody has: its issuer can only be fetched.
    pki::Cert orphan(const pki::CertSpec& spec) {
        pki::CertSpec issuerSpec;
        issuerSpec.subject = {{"CN", "Unknown CA"}};
        const pki::Key issuerKey = pki::pooledRsaKey(16);
        return pki::issueCert(spec, pki::pooledRsaKey(17), pki::issueCert(issuerSpec, issuerKey, nullptr, issuerKey), issuerKey);
    }
};

// Runs the validation on a thread of its own; true when it ended within `bound` (and then judged it not
// acceptable, as nothing could be fetched). A validation that has not ended is waited for after `release`.
bool endsWithin(const pki::Cert& cert, std::chrono::milliseconds bound, const std::function<void()>& release = {}) {
    auto done = std::async(std::launch::async, [&] {
        CertStatus status;
        return nbcValidateCertEx(derOf(cert), status, -1) == 0 && status.getOverallStatus(0x10000) != 0;
    });
    const bool inTime = done.wait_for(bound) == std::future_status::ready;
    if (release) release();
    EXPECT_TRUE(done.get());
    return inTime;
}

TEST_F(FetchBounds, EveryFetchOfAValidationEndsWithinItsDeadline) {
    trustHierarchy();
    // One fetch may take the whole deadline, and each certificate names more sources of a kind than would
    // fit in it one after another.
    Nbc::fetchLimits().overallMs = 2000;
    Nbc::fetchLimits().perFetchMs = 2000;
    Nbc::fetchLimits().urisPerCertificate = 8;
    const auto bound = std::chrono::milliseconds(Nbc::fetchLimits().overallMs + Nbc::fetchLimits().perFetchMs);
    testsupport::http::SilentServer silent;                  // takes connections, never answers
    testsupport::http::StalledListener stalled("127.0.0.1");   // takes no connection at all
    const auto list = [](const std::string& kind, const std::string& base, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += (i ? "," : "") + kind + base + "/s" + std::to_string(i);
        return text;
    };
    const std::string http = "http://" + silent.hostPort();
    const struct {
        const char* name;
        std::string ocsp, crl, caIssuers;
    } cases[] = {
        {"OCSP responders", list("OCSP;URI:", http, 8), "", ""},
        {"CRLs over http", "", list("URI:", http, 8), ""},
        {"CRLs over ldap", "", list("URI:", "ldap://" + stalled.hostPort(), 4) + "," + list("URI:", "ldap://" + silent.hostPort(), 4), ""},
        {"CA issuers", "", "", list("caIssuers;URI:", http, 8)},
    };
    unsigned char serial = 0x74;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pki::CertSpec spec = testPki->leafSpec(std::string("Hanging ") + c.name, {serial++});
        spec.authorityInfoAccess = c.ocsp.empty() ? c.caIssuers : c.ocsp;
        spec.crlDistributionPoints = c.crl;
        pki::Cert cert = c.caIssuers.empty() ? testPki->issue(spec, pki::pooledRsaKey(15)).cert : orphan(spec);
        EXPECT_TRUE(endsWithin(cert, bound));
    }
    EXPECT_GE(silent.connectionCount(), 3u);
}

TEST_F(FetchBounds, ACacheLockHeldElsewhereIsWaitedForOnlyWithinTheDeadline) {
    trustHierarchy();
    Nbc::fetchLimits().overallMs = 2000;
    Nbc::fetchLimits().perFetchMs = 2000;
    // Another process holds the folder lock and the OCSP request lock, and never lets go.
    std::vector<int> held;
    for (const std::string& path : {Nbc::cacheFolder() + "/dir.lck", Nbc::ocspRequestLockPath()}) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        held.push_back(fd);
    }
    const auto release = [&held] {
        for (int fd : held) ::close(fd);
        held.clear();
    };
    EXPECT_TRUE(endsWithin(testPki->user.cert, std::chrono::milliseconds(4000), release));
    EXPECT_TRUE(log.containsText("flock failed. Error is: "));
}

// A caller that waits only so long (an update run) hands its deadline on: the fetches end by it, and a
// validation that would only start after it does not run.
TEST_F(FetchBounds, TheCallersDeadlineEndsTheFetchesAndAValidationPastItDoesNotRun) {
    trustHierarchy();
    testsupport::http::SilentServer silent;
    const std::string http = "http://" + silent.hostPort();
    pki::CertSpec spec = testPki->leafSpec("Hanging Sources", {0x76});
    spec.authorityInfoAccess = "OCSP;URI:" + http + "/ocsp";
    spec.crlDistributionPoints = "URI:" + http + "/a.crl,URI:" + http + "/b.crl";
    pki::Entity hanging = testPki->issue(spec, pki::pooledRsaKey(15));
    auto done = std::async(std::launch::async, [&] {
        Nbc::CallerDeadlineScope deadline(1500);
        CertStatus status;
        return nbcValidateCertEx(derOf(hanging.cert), status, -1);
    });
    // Far below the validation's own time for its fetches (20 s).
    ASSERT_EQ(done.wait_for(std::chrono::seconds(12)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    EXPECT_GE(silent.connectionCount(), 1u);

    Nbc::CallerDeadlineScope spent(0);
    CertStatus status;
    EXPECT_EQ(nbcValidateCertEx(derOf(testPki->user.cert), status, -1), -1);
}

TEST_F(FetchBounds, OnlyTheFirstUrisOfACertificateAreTried) {
    trustHierarchy();
    server.route(pki::TestPki::kOcspPath, HttpResponse::status_(503));
    const struct {
        const char* name;
        const char* prefix;   // of each URI in the extension
        bool crl;             // distribution points, else authority information access
        bool orphan;          // issued by a CA nobody has
    } cases[] = {
        {"CRL distribution points", "URI:", true, false},
        {"OCSP responders", "OCSP;URI:", false, false},
        {"CA issuers", "caIssuers;URI:", false, true},
    };
    unsigned char serial = 0x76;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pki::CertSpec spec = testPki->leafSpec(std::string("Many ") + c.name, {serial++});
        std::string list;
        for (int i = 0; i < 7; ++i) list += (i ? "," : "") + std::string(c.prefix) + server.url("/missing" + std::to_string(i));
        spec.authorityInfoAccess = c.crl ? "" : list;
        spec.crlDistributionPoints = c.crl ? list : "";
        pki::Cert cert = c.orphan ? orphan(spec) : testPki->issue(spec, pki::pooledRsaKey(18)).cert;
        server.clearRequests();
        validate(cert);
        size_t tried = 0;
        for (const auto& request : server.requests()) tried += request.path.rfind("/missing", 0) == 0;
        EXPECT_EQ(tried, Nbc::fetchLimits().urisPerCertificate);
    }
}

}  // namespace
