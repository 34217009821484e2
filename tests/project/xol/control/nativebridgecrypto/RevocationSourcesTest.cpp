/*
 * Checks where revocation data comes from: building issuer paths with downloads, CRL and OCSP
 * retrieval with their memory and disk caches, and the order in which a policy asks its sources. A
 * test PKI is served by a local HTTP server, whose request count tells a cached answer from a
 * fetched one. The fixtures build on each other: RevocationSources issues certificates, OcspChecks
 * adds the trust stacks and a validator, and SourceOrder runs the whole policy for one
 * certificate. The common rule is that data from the network or the disk has to pass its checks
 * before it is used or kept.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>

#include "platform/crypt/CrlFetch.h"
#include "project/xol/control/nativebridgecrypto/CertChain.h"
#include "project/xol/control/nativebridgecrypto/CertValidator.h"
#include "project/xol/control/nativebridgecrypto/CrlDownload.h"
#include "project/xol/control/nativebridgecrypto/OcspClient.h"
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "tests/project/xol/control/nativebridgecrypto/ValidationFixture.h"
#include "tests/support/pki/Impostor.h"
#include "tests/support/pki/Keys.h"

namespace {
namespace pki = testsupport::pki;
using testsupport::http::HttpRequest;
using testsupport::http::HttpResponse;

// A stack that only refers to the test's certificates.
Nbc::X509ShallowStackHolder stackOf(std::initializer_list<pki::Cert> certs) {
    // No reference is taken when pushing, so the certificates have to outlive the stack, and the
    // holder must free the stack alone.
    Nbc::X509ShallowStackHolder s(sk_X509_new_null());
    for (const auto& c : certs) sk_X509_push(s.get(), c.get());
    return s;
}

// An owning stack of copies (CertChain::build may add to it).
Nbc::X509StackHolder ownedStackOf(std::initializer_list<pki::Cert> certs) {
    Nbc::X509StackHolder s(sk_X509_new_null());
    // Each element is a duplicate, because this holder frees the certificates together with the
    // stack and the test still owns the originals.
    for (const auto& c : certs) sk_X509_push(s.get(), X509_dup(c.get()));
    return s;
}

// Lists the common names in path order. CAs of the same name but with different keys look alike
// here, so a test that has to tell them apart compares certificates.
std::vector<std::string> subjectsOf(STACK_OF(X509) * chain) {
    std::vector<std::string> out;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        char buffer[256];
        X509_NAME_get_text_by_NID(X509_get_subject_name(sk_X509_value(chain, i)), NID_commonName, buffer, sizeof buffer);
        out.emplace_back(buffer);
    }
    return out;
}

class RevocationSources : public nbctest::ValidationTest {
protected:
    // Issues a certificate that is valid for a day either side of the PKI's time. The slot chooses
    // the pooled key and, plus one, the serial number, so different slots give different keys and
    // serials. With a null issuer the certificate is signed with its own key.
    pki::Entity make(const std::string& cn, const pki::Entity* issuer, int keySlot, bool ca,
                     const std::string& aia = {}) {
        pki::CertSpec spec;
        spec.subject = {{"CN", cn}};
        spec.serial = {static_cast<unsigned char>(keySlot + 1)};
        spec.notBefore = testPki->now - pki::TestPki::kDay;
        spec.notAfter = testPki->now + pki::TestPki::kDay;
        if (ca) spec.basicConstraints = "critical,CA:TRUE";
        spec.authorityInfoAccess = aia;
        pki::Key key = pki::pooledRsaKey(keySlot);
        if (!issuer) return {pki::issueCert(spec, key, nullptr, key), key};
        return {pki::issueCert(spec, key, issuer->cert, issuer->key), key};
    }
};

TEST_F(RevocationSources, PathsAreBuiltAsTheTableSays) {
    pki::Entity root = make("R", nullptr, 0, true);
    pki::Entity ca1 = make("CA", &root, 1, true);
    pki::Entity ca2 = make("CA", &root, 2, true);   // same name, other key
    pki::Entity leaf = make("Leaf", &ca1, 3, false);

    {   // a self-signed end certificate: one empty path, none complete
        Nbc::CertChain chain;
        auto trusted = stackOf({root.cert});
        auto untrusted = ownedStackOf({});
        // 0 does not mean that a trusted path was found, only that the search ran. Whether one is
        // complete is told by completeChains.
        EXPECT_EQ(chain.build(root.cert.get(), trusted.get(), untrusted.get()), 0);
        ASSERT_EQ(chain.chains.size(), 1u);
        EXPECT_EQ(sk_X509_num(chain.chains[0].get()), 0);
        EXPECT_TRUE(chain.completeChains.empty());
    }
    {   // the issuer is trusted: one complete path holding it
        Nbc::CertChain chain;
        auto trusted = stackOf({ca1.cert});
        auto untrusted = ownedStackOf({});
        chain.build(leaf.cert.get(), trusted.get(), untrusted.get());
        ASSERT_EQ(chain.chains.size(), 1u);
        EXPECT_EQ(subjectsOf(chain.chains[0].get()), (std::vector<std::string>{"CA"}));
        // completeChains holds indexes into chains. A path lists the issuers without the end
        // certificate, and it ends at the trusted CA although the root above it is not in either
        // stack.
        EXPECT_EQ(chain.completeChains, (std::vector<int32_t>{0}));
    }
    {   // two untrusted candidates: the first continues, the second opens a path; both reach the root
        Nbc::CertChain chain;
        auto trusted = stackOf({root.cert});
        auto untrusted = ownedStackOf({ca1.cert, ca2.cert});
        // The leaf was signed with ca1's key, yet ca2 opens a path as well: the two share the name
        // that the leaf gives as its issuer, and both were issued by R.
        chain.build(leaf.cert.get(), trusted.get(), untrusted.get());
        ASSERT_EQ(chain.chains.size(), 2u);
        EXPECT_EQ(subjectsOf(chain.chains[0].get()), (std::vector<std::string>{"CA", "R"}));
        EXPECT_EQ(subjectsOf(chain.chains[1].get()), (std::vector<std::string>{"CA", "R"}));
        EXPECT_EQ(chain.completeChains.size(), 2u);
    }
    {   // an untrusted and a trusted candidate: exactly two paths
        Nbc::CertChain chain;
        auto trusted = stackOf({root.cert, ca2.cert});
        auto untrusted = ownedStackOf({ca1.cert});
        chain.build(leaf.cert.get(), trusted.get(), untrusted.get());
        ASSERT_EQ(chain.chains.size(), 2u);
        EXPECT_EQ(subjectsOf(chain.chains[0].get()), (std::vector<std::string>{"CA"}));        // ends at trusted ca2
        EXPECT_EQ(subjectsOf(chain.chains[1].get()), (std::vector<std::string>{"CA", "R"}));   // ca1 searched on
    }
}

TEST_F(RevocationSources, CertificatesIssuingEachOtherInALoopEndTheSearch) {
    // X is issued by "Y", Y by "X": each names the other as issuer, and neither is self-issued.
    pki::Key kx = pki::pooledRsaKey(4), ky = pki::pooledRsaKey(5);
    pki::CertSpec sx, sy;
    sx.subject = {{"CN", "X"}};
    sy.subject = {{"CN", "Y"}};
    sx.notBefore = sy.notBefore = testPki->now - 100;
    sx.notAfter = sy.notAfter = testPki->now + 100;
    sx.basicConstraints = sy.basicConstraints = "critical,CA:TRUE";
    // A certificate can only be issued against an issuer that already exists, so two self-signed
    // stubs lend their name and key: x is signed as from yStub with ky, y as from xStub with kx.
    // The stubs themselves are not given to the search.
    pki::Cert yStub = pki::issueCert(sy, ky, nullptr, ky);
    pki::Cert x = pki::issueCert(sx, kx, yStub, ky);
    pki::Cert xStub = pki::issueCert(sx, kx, nullptr, kx);
    pki::Cert y = pki::issueCert(sy, ky, xStub, kx);
    pki::Entity leafIssuer{x, kx};
    pki::Entity leaf = make("Leaf", &leafIssuer, 6, false);
    Nbc::CertChain chain;
    auto trusted = stackOf({});
    auto untrusted = ownedStackOf({x, y});
    EXPECT_EQ(chain.build(leaf.cert.get(), trusted.get(), untrusted.get()), 0);
    ASSERT_EQ(chain.chains.size(), 1u);
    // The leaf leads to X and X to Y, whose issuer would be X again. The search stops there with
    // one path of two certificates, and as nothing is trusted it is not complete.
    EXPECT_EQ(subjectsOf(chain.chains[0].get()), (std::vector<std::string>{"X", "Y"}));
    EXPECT_TRUE(chain.completeChains.empty());
}

TEST_F(RevocationSources, AnIssuerIsDownloadedOnceAndThenReadFromTheDiskCache) {
    // Runs one search with a new chain and an empty untrusted stack, and returns how many issuers
    // were added to that stack. Nothing is carried from call to call in these objects, so a saved
    // request must come from the cache.
    auto build = [&] {
        Nbc::CertChain chain;
        auto trusted = stackOf({testPki->root.cert});
        auto untrusted = ownedStackOf({});
        chain.build(testPki->user.cert.get(), trusted.get(), untrusted.get());
        EXPECT_EQ(chain.completeChains.size(), 1u);
        return sk_X509_num(untrusted.get());
    };
    EXPECT_EQ(build(), 1);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(build(), 1);
    EXPECT_EQ(server.requestCount(), 1u);   // the cached copy served
    // Garbage in the cache is replaced by a fresh download.
    std::string path = Nbc::cacheFilePath(testPki->url(pki::TestPki::kIntermediateCertPath), ".cert");
    ASSERT_TRUE(Nbc::writeCacheFile(path, Nbc::Bytes{'j', 'u', 'n', 'k'}, 0));
    EXPECT_EQ(build(), 1);
    // The junk did not stop the search: the issuer was fetched again, which raises the count from
    // 1 to 2, and was added as before.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(RevocationSources, ADownloadThatDoesNotParseIsNeitherUsedNorCached) {
    // The answer has a successful status, so only parsing the body can reveal that it is no
    // certificate.
    server.route(pki::TestPki::kIntermediateCertPath, HttpResponse::ok("<html>not a certificate</html>"));
    Nbc::CertChain chain;
    auto trusted = stackOf({testPki->root.cert});
    auto untrusted = ownedStackOf({});
    chain.build(testPki->user.cert.get(), trusted.get(), untrusted.get());
    EXPECT_EQ(sk_X509_num(untrusted.get()), 0);
    // A non-zero result from access means that no cache file exists. A stored page would otherwise
    // be read again by each later search.
    EXPECT_NE(::access(Nbc::cacheFilePath(testPki->url(pki::TestPki::kIntermediateCertPath), ".cert").c_str(), F_OK), 0);
}

TEST_F(RevocationSources, AnIssuerThatDidNotSignTheCertificateIsNeitherUsedNorCached) {
    // Same name, same key identifiers, another key.
    pki::Cert impostor = pki::impostorOf(testPki->intermediate.cert.get(), pki::pooledRsaKey(13));
    server.route(pki::TestPki::kIntermediateCertPath, HttpResponse::ok(pki::asString(pki::certDer(impostor.get()))));
    const std::string path = Nbc::cacheFilePath(testPki->url(pki::TestPki::kIntermediateCertPath), ".cert");
    Nbc::CertChain chain;
    auto trusted = stackOf({testPki->root.cert});
    auto untrusted = ownedStackOf({});
    chain.build(testPki->user.cert.get(), trusted.get(), untrusted.get());
    // The impostor agrees in name and key identifiers, so only checking the user certificate's
    // signature with its key can rule it out.
    EXPECT_EQ(sk_X509_num(untrusted.get()), 0);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // Planted in the cache by someone else, it is passed over for a download of the real one.
    ASSERT_TRUE(Nbc::writeCacheFile(path, pki::certDer(impostor.get()), 0));
    // Serves the PKI's own certificates again, so that the download after the rejected cache file
    // can succeed.
    testsupport::http::servePki(server, *testPki);
    chain.build(testPki->user.cert.get(), trusted.get(), untrusted.get());
    ASSERT_EQ(sk_X509_num(untrusted.get()), 1);
    // X509_cmp compares the certificates themselves, since the impostor has the same subject name
    // as the real issuer.
    EXPECT_EQ(X509_cmp(sk_X509_value(untrusted.get(), 0), testPki->intermediate.cert.get()), 0);
}

TEST_F(RevocationSources, ACachedIssuerServesOnlyWhileYoung) {
    const std::string path = Nbc::cacheFilePath(testPki->url(pki::TestPki::kIntermediateCertPath), ".cert");
    // An expiry stamp of 0 does not keep a cached certificate from being served. What counts is
    // the age of the file, which the test changes further down.
    ASSERT_TRUE(Nbc::writeCacheFile(path, pki::certDer(testPki->intermediate.cert.get()), 0));
    auto build = [&] {
        Nbc::CertChain chain;
        auto trusted = stackOf({testPki->root.cert});
        auto untrusted = ownedStackOf({});
        chain.build(testPki->user.cert.get(), trusted.get(), untrusted.get());
        EXPECT_EQ(chain.completeChains.size(), 1u);
    };
    build();
    EXPECT_EQ(server.requestCount(), 0u);
    // Moves the file's time back to one hour beyond the permitted age, so the next search must
    // download.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(Nbc::kCertCacheSeconds + 3600));
    build();
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RevocationSources, AChainIsCompleteOnlyAtATrustedCertificateOrItsKey) {
    // Two tops with the root's name: the trusted one, and an untrusted one with another key.
    pki::Cert trustedTop = pki::impostorOf(testPki->root.cert.get(), pki::pooledRsaKey(13));
    pki::Cert untrustedTop = pki::impostorOf(testPki->root.cert.get(), pki::pooledRsaKey(14));
    auto trusted = stackOf({trustedTop});
    auto untrusted = ownedStackOf({testPki->intermediate.cert, untrustedTop});
    Nbc::CertChain chain;
    // Both tops carry the root's name, so each gives a path, but only one path ends at the
    // certificate that is trusted. Name alone must not complete a path, or anybody could make a
    // top that does.
    chain.build(testPki->user.cert.get(), trusted.get(), untrusted.get());
    ASSERT_EQ(chain.chains.size(), 2u);
    ASSERT_EQ(chain.completeChains.size(), 1u);
    STACK_OF(X509)* complete = chain.chains[static_cast<size_t>(chain.completeChains[0])].get();
    EXPECT_EQ(X509_cmp(sk_X509_value(complete, sk_X509_num(complete) - 1), trustedTop.get()), 0);
    // A re-issued anchor (another serial) with the root's key completes the path through the real root too.
    pki::Cert reissued = pki::adoptCert(X509_dup(testPki->root.cert.get()));
    // A new serial number changes the signed content, so the certificate has to be signed again
    // with the root's key.
    ASN1_INTEGER_set(X509_get_serialNumber(reissued.get()), 999);
    ASSERT_GT(X509_sign(reissued.get(), testPki->root.key.get(), EVP_sha256()), 0);
    auto trustedReissued = stackOf({reissued});
    auto withRoot = ownedStackOf({testPki->intermediate.cert, testPki->root.cert});
    // The same chain object is used again, and 2 counts the paths of this search only: one ends at
    // the re-issued anchor, the other at the real root, which is not in the trusted stack but has
    // the anchor's key.
    chain.build(testPki->user.cert.get(), trustedReissued.get(), withRoot.get());
    EXPECT_EQ(chain.completeChains.size(), 2u);
}

TEST_F(RevocationSources, TheCrlMemoryCacheIsBoundedAndKeyedByIssuer) {
    X509* ca = testPki->intermediate.cert.get();
    // A CRL that does not verify against the issuer is refused.
    EXPECT_FALSE(Nbc::crlCache().put(testPki->root.cert.get(), "x", testPki->intermediateCrl.get()));
    // Puts five more CRLs than the cache may hold, each under its own URI. Since each put succeeds
    // and the size stops at the maximum, entries have to give way to new ones.
    for (size_t i = 0; i < Nbc::CrlCache::kMaxEntries + 5; ++i)
        EXPECT_TRUE(Nbc::crlCache().put(ca, "uri" + std::to_string(i), testPki->intermediateCrl.get()));
    EXPECT_EQ(Nbc::crlCache().size(), Nbc::CrlCache::kMaxEntries);
    EXPECT_EQ(Nbc::crlCache().forIssuer(ca).size(), Nbc::CrlCache::kMaxEntries);
    // Entries are found by their issuer, and the root issued none of those in the cache.
    EXPECT_TRUE(Nbc::crlCache().forIssuer(testPki->root.cert.get()).empty());
}

TEST_F(RevocationSources, EachAccessMethodGivesItsOwnUrisAppendedToTheList) {
    const pki::Entity ca = make("CA", nullptr, 0, true);
    const pki::Entity user = make("User", &ca, 1, false,
                                  "OCSP;URI:http://127.0.0.1:1/ocsp,caIssuers;URI:http://127.0.0.1:1/ca.cer");
    // Asked again and in turns: what was read for one method never answers for the other.
    for (int round = 0; round < 2; ++round) {
        // The list starts with an entry to show that results are added behind what the caller
        // already has.
        std::vector<std::string> ocsp{"kept"}, issuers;
        Nbc::getAiaUrls(user.cert.get(), NID_ad_OCSP, ocsp);
        Nbc::getAiaUrls(user.cert.get(), NID_ad_ca_issuers, issuers);
        EXPECT_EQ(ocsp, (std::vector<std::string>{"kept", "http://127.0.0.1:1/ocsp"}));
        EXPECT_EQ(issuers, (std::vector<std::string>{"http://127.0.0.1:1/ca.cer"}));
    }
    std::vector<std::string> none;
    // This certificate was made without the extension, so there is nothing to add and the list
    // stays as it was.
    Nbc::getAiaUrls(ca.cert.get(), NID_ad_OCSP, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(RevocationSources, IssuerDownloadsOfOneBuildAreBounded) {
    // Every download names a further issuer at the same URL: a chain without end.
    int served = 0;
    // Certificate n calls itself "Level n" and names "Level n+1" as its issuer, to be found at
    // /next plus n. The path changes each time, so the disk cache, which goes by URI, cannot
    // answer. One key signs everything, so each download passes as the issuer of the one before.
    server.setFallback([&](const HttpRequest&) {
        ++served;
        pki::CertSpec spec;
        spec.subject = {{"CN", "Level " + std::to_string(served)}};
        spec.serial = {static_cast<unsigned char>(served)};
        spec.notBefore = testPki->now - 100;
        spec.notAfter = testPki->now + 100;
        spec.authorityInfoAccess = "caIssuers;URI:" + server.url("/next" + std::to_string(served) + ".crt");
        pki::Key key = pki::pooledRsaKey(7);
        // Exists only to lend its name and key to the signature; it is not served.
        pki::Cert other = pki::issueCert({{{"CN", "Level " + std::to_string(served + 1)}}}, key, nullptr, key);
        return HttpResponse::ok(pki::asString(pki::certDer(pki::issueCert(spec, key, other, key).get())));
    });
    pki::CertSpec leafSpec;
    leafSpec.subject = {{"CN", "Leaf"}};
    leafSpec.notBefore = testPki->now - 100;
    leafSpec.notAfter = testPki->now + 100;
    leafSpec.authorityInfoAccess = "caIssuers;URI:" + server.url("/next0.crt");
    pki::Key key = pki::pooledRsaKey(7);
    // Gives the leaf the issuer name "Level 1", which is the name of the first certificate the
    // server hands out.
    pki::Cert leafIssuer = pki::issueCert({{{"CN", "Level 1"}}}, key, nullptr, key);
    pki::Cert leaf = pki::issueCert(leafSpec, key, leafIssuer, key);
    Nbc::CertChain chain;
    auto trusted = stackOf({});
    auto untrusted = ownedStackOf({});
    chain.build(leaf.get(), trusted.get(), untrusted.get());
    // None of these certificates is trusted or self-issued, so the path has no natural end. Only
    // the upper limit is checked, not an exact number.
    EXPECT_LE(served, Nbc::kMaxIssuerDownloads);
}

// OCSP: the validator of a retrieval over the test PKI, with the root's CRL for the responder's chain.
class OcspChecks : public RevocationSources {
protected:
    void SetUp() override {
        RevocationSources::SetUp();
        // The order counts: the PKI has to exist before the stacks refer to its certificates, and
        // the stacks before the validator is given their pointers.
        trusted = stackOf({testPki->root.cert});
        untrusted = stackOf({testPki->intermediate.cert});
        validator = std::make_unique<Nbc::CertValidator>(-1, untrusted.get(), trusted.get());
        validator->addCrl(testPki->rootCrl.get());
    }
    Nbc::OcspResponseHolder request(const pki::Cert& cert) {
        Nbc::OcspCertIdHolder id(cert.get(), testPki->intermediate.cert.get());
        return Nbc::requestOcspResponse(id, {testPki->url(pki::TestPki::kOcspPath)}, validator.get(), -1);
    }
    // Declared before the validator, which receives raw pointers to them. Members are destroyed in
    // reverse order, so the validator goes first.
    Nbc::X509ShallowStackHolder trusted, untrusted;
    std::unique_ptr<Nbc::CertValidator> validator;
};

TEST_F(OcspChecks, AGoodAnswerIsAcceptedCachedAndStoredOnDisk) {
    ASSERT_TRUE(request(testPki->user.cert));
    // An accepted answer is kept twice, in memory for this process and as a file that other
    // processes can read.
    EXPECT_EQ(Nbc::ocspCache().size(), 1u);
    Nbc::OcspCertIdHolder id(testPki->user.cert.get(), testPki->intermediate.cert.get());
    EXPECT_EQ(::access(Nbc::ocspCachePath(id).c_str(), F_OK), 0);
}

TEST_F(OcspChecks, RejectedAnswersAreNotUsed) {
    // Pairs a label for the failure message with the step that spoils the responder, the route or
    // the validator just before the request.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"unknown", [&] { testPki->ocsp->setDefaultAnswer({pki::OcspAnswer::Unknown, 0}); }},
        {"stale", [&] { testPki->ocsp->setTimes({testPki->now - 7200, testPki->now - 3600}); }},
        {"signed by a certificate that is not the issuer's responder",
         [&] {
             // The answer is fresh and comes from a signer of the test PKI, so only that signer's
             // lack of authority to answer for this issuer can lead to its rejection.
             auto rogue = std::make_shared<pki::OcspResponder>(testPki->intermediate.cert, testPki->serverProductSigner.cert,
                                                                testPki->serverProductSigner.key,
                                                                pki::OcspTimes{testPki->now - 60, testPki->now + 3600});
             server.route(pki::TestPki::kOcspPath, testsupport::http::ocspHandler(rogue));
             // Even when the signer travels in the untrusted set.
             sk_X509_push(untrusted.get(), testPki->serverProductSigner.cert.get());
             // Built again after the push, so that it starts with the signer in its set. A new
             // validator has no CRLs, which is why the root's is added once more.
             validator = std::make_unique<Nbc::CertValidator>(-1, untrusted.get(), trusted.get());
             validator->addCrl(testPki->rootCrl.get());
         }},
        {"with another nonce",
         [&] {
             // Asks the responder directly about the same certificate with a random nonce of its
             // own and replays that answer through the route. It is properly signed and current,
             // but the client's request will carry a different nonce.
             OCSP_REQUEST* other = OCSP_REQUEST_new();
             // add0 hands the ID over to the request, so freeing the request frees the ID too.
             OCSP_request_add0_id(other, OCSP_cert_to_id(nullptr, testPki->user.cert.get(), testPki->intermediate.cert.get()));
             OCSP_request_add1_nonce(other, nullptr, -1);
             // With a null pointer i2d_OCSP_REQUEST allocates the buffer itself, and the caller
             // has to free it with OPENSSL_free.
             unsigned char* der = nullptr;
             int n = i2d_OCSP_REQUEST(other, &der);
             pki::Bytes answer = testPki->ocsp->respond(pki::Bytes(der, der + n));
             OPENSSL_free(der);
             OCSP_REQUEST_free(other);
             server.route(pki::TestPki::kOcspPath, HttpResponse::ok(pki::asString(answer), "application/ocsp-response"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the set-up once more for each case, so that the stacks and the validator changed by
        // an earlier case are replaced.
        SetUp();
        c.arrange();
        EXPECT_FALSE(request(testPki->user.cert));
        // A rejected answer must not reach the memory cache either, where a later lookup would
        // find it.
        EXPECT_EQ(Nbc::ocspCache().size(), 0u);
    }
}

TEST_F(OcspChecks, ADiskCopyCountsOnlyWhenItPassesTheChecks) {
    Nbc::OcspCertIdHolder id(testPki->user.cert.get(), testPki->intermediate.cert.get());
    const std::string subject = "user";
    // A good response another process stored: accepted, and the memory cache learns it.
    pki::Bytes good = pki::buildOcspResponse(testPki->user.cert, testPki->intermediate.cert, {}, {testPki->now - 60, testPki->now + 3600},
                                             testPki->ocspSigner.cert, testPki->ocspSigner.key);
    // Saving takes the bytes as they are, and the checks are made on reading. That is what lets
    // the same call plant the bad responses below.
    Nbc::saveOcspResponse(id, good, testPki->now + 3600);
    EXPECT_TRUE(Nbc::findLocalOcsp(id, -1, subject, validator.get()));
    EXPECT_EQ(Nbc::ocspCache().size(), 1u);
    // Stale, or signed by anyone: treated as absent.
    const pki::Bytes bad[] = {
        pki::buildOcspResponse(testPki->user.cert, testPki->intermediate.cert, {}, {testPki->now - 7200, testPki->now - 3600},
                               testPki->ocspSigner.cert, testPki->ocspSigner.key),
        pki::buildOcspResponse(testPki->user.cert, testPki->intermediate.cert, {}, {testPki->now - 60, testPki->now + 3600},
                               testPki->selfSigned.cert, testPki->selfSigned.key),
        pki::Bytes{0x30, 0x03, 0x0a, 0x01, 0x00},
    };
    for (const auto& b : bad) {
        // The good response was learned by the memory cache and would answer in place of the file,
        // so the cache is emptied first.
        Nbc::ocspCache().clear();
        // The expiry given here lies an hour ahead even for the stale response, so the rejection
        // has to come from the times within the response and not from the stamp.
        Nbc::saveOcspResponse(id, b, testPki->now + 3600);
        EXPECT_FALSE(Nbc::findLocalOcsp(id, -1, subject, validator.get()));
        EXPECT_EQ(Nbc::ocspCache().size(), 0u);
    }
}

TEST_F(RevocationSources, DistributionPointUrisArePlainHttpFirstInReverseOrder) {
    auto cert = pki::withDistributionPoints(
        testPki->user.cert.get(),
        {{"ldap://127.0.0.1/cn=x", "http://a/1.crl", "file:///x.crl", "http://b/2.crl"}, {}, {"HTTP://c/3.crl"}});
    // A point without a name gives no list; only a lower-case "http://" goes first.
    auto lists = Nbc::crlUriLists(cert.get());
    // Three points give two lists, because the empty one in the middle adds none. Positions in the
    // result therefore do not match those in the certificate.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], (std::vector<std::string>{"http://b/2.crl", "http://a/1.crl", "ldap://127.0.0.1/cn=x",
                                                  "file:///x.crl"}));
    EXPECT_EQ(lists[1], (std::vector<std::string>{"HTTP://c/3.crl"}));
}

TEST_F(RevocationSources, AFileUriServesWhenHttpFailsAndOnlyRegularFilesAreRead) {
    const std::string file = tmp.path() + "/intermediate.crl";
    pki::writeFile(file, pki::crlPem(testPki->intermediateCrl.get()));
    const std::string dead = "http://127.0.0.1:9/dead.crl";
    X509* ca = testPki->intermediate.cert.get();
    // The certificate the CRL is fetched for names both places.
    pki::Cert user = pki::withDistributionPoints(testPki->user.cert.get(), {{dead, "file://" + file}});
    // The URIs are tried in turn: the HTTP one fails and is logged at level 1, then the file
    // supplies the CRL. A failed source is thus no failure of the call as long as a later one
    // serves.
    Nbc::X509CrlHolder crl = Nbc::download_crl({dead, "file://" + file}, Nbc::CRLDF_DO_DOWNLOAD, ca, user.get());
    ASSERT_TRUE(crl);
    EXPECT_TRUE(log.contains(1, "| NB CRYPTO | Failed to download the CRL from the server!"));
    // A CRL read from a local file is stored in the disk cache too, under the name made from its
    // file URI.
    EXPECT_EQ(::access(Nbc::cacheFilePath("file://" + file, ".crl").c_str(), F_OK), 0);
    // Fetched again: the memory cache keeps one entry for the URI.
    Nbc::download_crl({"file://" + file}, Nbc::CRLDF_DO_DOWNLOAD, ca, user.get());
    EXPECT_EQ(Nbc::crlCache().size(), 1u);

    // A FIFO would block a plain open; a link may point anywhere.
    const std::string fifo = tmp.path() + "/fifo.crl", link = tmp.path() + "/link.crl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    // A FIFO, a symbolic link to a good CRL, an endless device and a directory. The link shows
    // that the path itself has to be a regular file, whatever it leads to.
    for (const std::string& path : {fifo, link, std::string("/dev/zero"), tmp.path()}) {
        platform::crypt::Bytes out;
        EXPECT_FALSE(platform::crypt::readCrlFile(path, out)) << path;
        // The certificate names this very path, as it did for the file that was accepted, so the
        // kind of file is what makes the difference.
        pki::Cert naming = pki::withDistributionPoints(testPki->user.cert.get(), {{"file://" + path}});
        EXPECT_FALSE(Nbc::download_crl({"file://" + path}, Nbc::CRLDF_DO_DOWNLOAD, ca, naming.get())) << path;
    }
}

TEST_F(RevocationSources, CrlsAreReadInEachFormAndHostileBytesAreRefused) {
    pki::Bytes der = pki::crlDer(testPki->rootCrl.get());
    std::string pem = pki::crlPem(testPki->rootCrl.get());
    std::string b64 = pki::base64(der);
    // DER, PEM and bare Base64 of the same CRL. The caller does not say which it passes, so the
    // parser has to find out from the bytes.
    for (const std::string& form : {pki::asString(der), pem, b64}) {
        auto crl = Nbc::parseCrl(reinterpret_cast<const unsigned char*>(form.data()), form.size());
        EXPECT_TRUE(crl);
    }
    // 0x30 is the DER tag of a sequence. deep repeats it 100,000 times, which a parser descending
    // by recursion could follow until the stack runs out. huge announces 0x7fffffff bytes of
    // content and has none, so its length must not be used to allocate or read. cut ends halfway
    // through a real CRL.
    std::string deep(100000, '\x30');
    std::string huge = "\x30\x84\x7f\xff\xff\xff";
    std::string cut = pki::asString(der).substr(0, der.size() / 2);
    for (const std::string& hostile : {deep, huge, cut, std::string("M!!!!"), std::string("\x30", 1)}) {
        auto crl = Nbc::parseCrl(reinterpret_cast<const unsigned char*>(hostile.data()), hostile.size());
        EXPECT_FALSE(crl);
    }
    EXPECT_FALSE(Nbc::parseCrl(nullptr, 0));
}

}  // namespace

namespace {

// The walk of one certificate over the sources, in the policy's order (local OCSP, OCSP request, local
// CRL, CRL download).
class SourceOrder : public OcspChecks {
protected:
    // Replaces the result containers before each call, so the checks count only what the last
    // retrieval found. The policy is new each time as well, which means that anything reused comes
    // from the caches or the validator. supplied holds the caller's own CRLs and may be null.
    bool retrieve(const pki::Cert& cert, int64_t time, STACK_OF(X509_CRL) * supplied = nullptr) {
        crls.reset(sk_X509_CRL_new_null());
        ocsps.clear();
        Nbc::RevocationPolicy policy;
        return policy.retrieve(cert.get(), testPki->intermediate.cert.get(), time, validator.get(), supplied,
                               crls.get(), ocsps);
    }
    Nbc::X509CrlStackHolder crls;
    Nbc::OcspList ocsps;
};

TEST_F(SourceOrder, TheOrderIsOcspThenCrlAndTheFirstSourceWins) {
    Nbc::RevocationPolicy policy;
    EXPECT_EQ(std::vector<int>(policy.order, policy.order + 5), (std::vector<int>{1, 3, 2, 4, 0}));
    // The responder answers: one OCSP response, no CRL fetched.
    ASSERT_TRUE(retrieve(testPki->user.cert, -1));
    EXPECT_EQ(ocsps.size(), 1u);
    EXPECT_EQ(sk_X509_CRL_num(crls.get()), 0);
    // This count stays at 1 until the end of the test, which shows that neither of the two later
    // retrievals went to the server.
    EXPECT_EQ(server.requestCount(), 1u);
    // Now cached in memory: no request at all.
    ASSERT_TRUE(retrieve(testPki->user.cert, -1));
    EXPECT_EQ(server.requestCount(), 1u);
    // From the disk cache in a fresh process (memory cache empty): still no request.
    Nbc::ocspCache().clear();
    ASSERT_TRUE(retrieve(testPki->user.cert, -1));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SourceOrder, WithoutAResponderTheCrlIsDownloadedAndSuppliedCrlsComeFirst) {
    // An error from the responder is no final answer; the policy goes on to the CRL sources.
    server.route(pki::TestPki::kOcspPath, HttpResponse::status_(500));
    ASSERT_TRUE(retrieve(testPki->user.cert, -1));
    EXPECT_TRUE(ocsps.empty());
    ASSERT_EQ(sk_X509_CRL_num(crls.get()), 1);
    // A supplied CRL issued after the signing time still serves; the same CRL from the memory cache does not.
    Nbc::crlCache().clear();
    nbctest::ScopedTmpDir freshDisk;
    // With the memory cache cleared, the disk cache replaced and the CRL's route answering 404,
    // the supplied stack is the only source left that can serve.
    server.route(pki::TestPki::kIntermediateCrlPath, HttpResponse::status_(404));
    Nbc::X509CrlStackHolder supplied(sk_X509_CRL_new_null());
    // The stack frees its CRLs at the end, and pushing takes no reference. Without this one the
    // CRL would be freed both by the stack and by the PKI.
    X509_CRL_up_ref(testPki->intermediateCrl.get());
    sk_X509_CRL_push(supplied.get(), testPki->intermediateCrl.get());
    // Two hours before the PKI's present, which is earlier than the CRL's issue.
    const int64_t beforeIssue = testPki->now - 2 * 3600;
    EXPECT_TRUE(retrieve(testPki->user.cert, beforeIssue, supplied.get()));
    Nbc::crlCache().put(testPki->intermediate.cert.get(), "memory", testPki->intermediateCrl.get());
    // No stack is supplied this time, so the entry just put in the memory cache is the only copy
    // at hand, and it is not accepted for this signing time.
    EXPECT_FALSE(retrieve(testPki->user.cert, beforeIssue));
}

TEST_F(SourceOrder, ACertificateWithoutSourcesYieldsNothing) {
    // An ordinary leaf without its two extensions, so it names neither a responder nor a place for
    // CRLs.
    pki::CertSpec spec = testPki->leafSpec("Bare", {0x66});
    spec.authorityInfoAccess.clear();
    spec.crlDistributionPoints.clear();
    pki::Entity bare = testPki->issue(spec, pki::pooledRsaKey(3));
    EXPECT_FALSE(retrieve(bare.cert, -1));
    // Each of the four sources is tried and reports its own miss. The fragments are compared
    // letter by letter, so "retreive" has to stay spelled as in the log line.
    for (const char* line : {"OCSP response was not found locally.", "Cannot retreive OCSP response.",
                             "CRL was not found locally.", "Cannot download CRL."})
        EXPECT_TRUE(log.containsText(line)) << line;
    // With no URL in the certificate there is nothing to ask, so the server sees no request.
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
