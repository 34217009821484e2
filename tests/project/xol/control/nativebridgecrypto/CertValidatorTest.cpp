/*
 * Builds small certificate chains, CRLs and OCSP answers around one fixed moment and checks which
 * flags the validator reports. Most tests go through the fixture's validate helper, which sets up
 * the stacks, adds the CRLs and returns the flags; revocation answers from a responder are put
 * straight into the shared cache. Exact comparisons are used where no other finding may appear,
 * masked ones where further flags are acceptable. Some tests go below or around the helper: the
 * verify callback, the text list entry, the time check and the PEM bundle splitter.
 */
#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/CertValidator.h"
#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "project/xol/control/nativebridgecrypto/OcspCache.h"
#include "project/xol/control/nativebridgecrypto/ValidationState.h"
#include "tests/project/xol/control/nativebridgecrypto/PinnedClock.h"
#include "tests/support/pki/Impostor.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"

namespace {
namespace pki = testsupport::pki;
using namespace Nbc;

// Validity periods and validation times here are offsets from this moment, so results do not
// depend on the day the tests run.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kDay = 86400;

class CertValidatorTest : public testing::Test {
protected:
    static pki::TestPki& testPki() {
        static pki::TestPki p("http://127.0.0.1:9", kNow);
        return p;
    }
    // The cache is shared by the whole process, so an answer left by another test could change a
    // result. It is emptied on both sides of each test.
    void SetUp() override { ocspCache().clear(); }
    void TearDown() override { ocspCache().clear(); }

    // A leaf under the intermediate, valid for the whole test window.
    pki::Entity leaf(pki::Bytes serial, bool ocspNoCheck = false) {
        pki::CertSpec spec = testPki().leafSpec("Leaf", std::move(serial));
        // Some tests validate several days before kNow, up to 7 days back. Starting 60 days back
        // keeps a not-yet-valid finding out of their results.
        spec.notBefore = kNow - 60 * kDay;
        spec.ocspNoCheck = ocspNoCheck;
        return testPki().issue(spec, pki::pooledEcKey(2));
    }
    // The issuer's key signs the list, and each revoked entry pairs a serial with the time from
    // which it counts.
    pki::Crl crl(const pki::Entity& issuer, int64_t thisUpdate, int64_t nextUpdate, std::vector<pki::RevokedEntry> revoked = {}) {
        pki::CrlSpec spec;
        spec.thisUpdate = thisUpdate;
        spec.nextUpdate = nextUpdate;
        spec.revoked = std::move(revoked);
        return pki::issueCrl(spec, issuer.cert, issuer.key);
    }
    // Covers the intermediate, which the root issued. Its long period means that the root level
    // does not cause the revocation findings in tests that vary the other CRL.
    pki::Crl rootCrl() { return crl(testPki().root, kNow - 60 * kDay, kNow + 30 * kDay); }

    // Runs one validation at time t, where -1 stands for the current time, and returns the flags.
    // The return code is expected to be 0 even when there are findings: it tells whether the
    // validation ran, not whether the certificate is good.
    unsigned validate(const pki::Entity& cert, const std::vector<pki::Crl>& crls, int64_t t,
                      std::vector<X509*> untrusted = {}, std::vector<X509*> trusted = {}) {
        // An empty list means the default, so a caller cannot ask for a run without any
        // intermediate or without any trusted certificate.
        if (untrusted.empty()) untrusted = {testPki().intermediate.cert.get()};
        if (trusted.empty()) trusted = {testPki().root.cert.get()};
        // The flags are collected in state shared across the process, so the lock is held until
        // the result has been read. The lock is released on return, which lets a test call this
        // helper several times.
        std::lock_guard lock(certificateValidationLock());
        // The certificates are pushed without taking a reference, so these holders may free only
        // the stacks and the owners must outlive the call. Declared before the validator, the
        // stacks are destroyed after it.
        X509ShallowStackHolder u(sk_X509_new_null()), tr(sk_X509_new_null());
        for (X509* x : untrusted) sk_X509_push(u.get(), x);
        for (X509* x : trusted) sk_X509_push(tr.get(), x);
        CertValidator validator(t, u.get(), tr.get());
        // CRLs have to be in place before validate runs, as it judges revocation with what was
        // added up to then.
        for (const auto& c : crls) validator.addCrl(c.get());
        unsigned result = 0;
        EXPECT_EQ(validator.validate(cert.cert.get(), result), 0);
        return result;
    }
    // Puts a signed answer into the cache as though a responder had given it. The response and the
    // entry beside it must agree on status and times, so both are built from the same values.
    void cacheOcsp(const pki::Entity& cert, pki::OcspAnswer answer) {
        pki::Bytes der = pki::buildOcspResponse(cert.cert, testPki().intermediate.cert, answer, {kNow - kDay, kNow + kDay},
                                                testPki().ocspSigner.cert, testPki().ocspSigner.key);
        OcspCacheEntry entry;
        entry.response = der;
        entry.status = answer.status == pki::OcspAnswer::Revoked ? kOcspRevoked : kOcspGood;
        entry.thisUpdate = kNow - kDay;
        entry.nextUpdate = kNow + kDay;
        // The value -1 marks that there is no revocation time.
        entry.revocationTime = answer.status == pki::OcspAnswer::Revoked ? answer.revocationTime : -1;
        // The key is the encoded certificate id made from the leaf and its issuer; with another
        // issuer the entry would not be found for this leaf.
        ocspCache().add(OcspCertIdHolder(cert.cert.get(), testPki().intermediate.cert.get()).der(), entry);
    }
};

TEST_F(CertValidatorTest, AGoodChainWithCurrentCrlsHasNoFinding) {
    pki::Entity l = leaf({0x31});
    EXPECT_EQ(validate(l, {rootCrl(), crl(testPki().intermediate, kNow - kDay, kNow + kDay)}, kNow), 0u);
    nbctest::PinnedClock clock(kNow);   // -1 is the current time
    EXPECT_EQ(validate(l, {rootCrl(), crl(testPki().intermediate, kNow - kDay, kNow + kDay)}, -1), 0u);
    // Only the intermediate's CRL has run out by now, as the root's runs for 30 days, so unknown
    // revocation must be the single finding.
    clock.set(kNow + 2 * kDay);          // past the intermediate CRL's nextUpdate
    EXPECT_EQ(validate(l, {rootCrl(), crl(testPki().intermediate, kNow - kDay, kNow + kDay)}, -1), kFlagRevocationUnknown);
}

TEST_F(CertValidatorTest, ARevocationCountsOnlyFromItsDate) {
    pki::Entity l = leaf({0x32});
    // The CRL is in force at both times checked, from 20 days before to 1 day after kNow. Only the
    // revocation date, 5 days before, lies between them, so the result changes from 0 at 7 days
    // before to revoked at kNow.
    pki::Crl listing = crl(testPki().intermediate, kNow - 20 * kDay, kNow + kDay, {{pki::serialOf(l.cert.get()), kNow - 5 * kDay}});
    EXPECT_EQ(validate(l, {rootCrl(), listing}, kNow - 7 * kDay), 0u);
    EXPECT_EQ(validate(l, {rootCrl(), listing}, kNow), kFlagRevoked);
}

TEST_F(CertValidatorTest, ACrlNotYetValidIsStillUsed) {
    pki::Entity l = leaf({0x33});
    // The list starts one hour after the validation time. It still revokes the leaf it names, and
    // the empty one below still counts as proof that the leaf is not revoked.
    pki::Crl future = crl(testPki().intermediate, kNow + 3600, kNow + kDay, {{pki::serialOf(l.cert.get()), kNow - 5 * kDay}});
    EXPECT_EQ(validate(l, {rootCrl(), future}, kNow), kFlagRevoked);
    pki::Crl futureEmpty = crl(testPki().intermediate, kNow + 3600, kNow + kDay);
    EXPECT_EQ(validate(l, {rootCrl(), futureEmpty}, kNow), 0u);
}

TEST_F(CertValidatorTest, WithoutACrlTheOcspCacheDecides) {
    pki::Entity l = leaf({0x34});
    // The root's CRL says nothing about the leaf, so without a list from the intermediate its
    // status stays open until the cached answer settles it.
    EXPECT_EQ(validate(l, {rootCrl()}, kNow), kFlagRevocationUnknown);
    cacheOcsp(l, {pki::OcspAnswer::Good, 0});
    EXPECT_EQ(validate(l, {rootCrl()}, kNow), 0u);
}

TEST_F(CertValidatorTest, AnOcspRevocationSurvivesAnUnusableCrlThatDoesNotListTheCertificate) {
    pki::Entity l = leaf({0x35});
    cacheOcsp(l, {pki::OcspAnswer::Revoked, kNow - 2 * kDay});
    // This list ended 10 days before kNow and does not name the leaf, so it can neither confirm
    // nor remove the revocation in the cache.
    pki::Crl expired = crl(testPki().intermediate, kNow - 20 * kDay, kNow - 10 * kDay);
    // Only the revoked bit is tested, as the expired list may add other flags. CertStatus must
    // still turn the result into a definite 1, because a found revocation outranks an unknown one.
    unsigned flags = validate(l, {rootCrl(), expired}, kNow);
    EXPECT_TRUE(flags & kFlagRevoked) << std::hex << flags;
    Meridane::Crypto::CertStatus status;
    status.setFromFlags(flags);
    EXPECT_EQ(status.revoked, 1);
    // Before the revocation the same answer means good.
    EXPECT_FALSE(validate(l, {rootCrl(), expired}, kNow - 3 * kDay) & kFlagRevoked);
}

TEST_F(CertValidatorTest, OcspNoCheckCertificatesNeedNoRevocationData) {
    // The same set-up without the no-check extension gives unknown revocation, as the cache test
    // above shows, so the 0 here comes from the extension.
    EXPECT_EQ(validate(leaf({0x36}, true), {rootCrl()}, kNow), 0u);
}

TEST_F(CertValidatorTest, AnExpiredLeafIsExpiredOnly) {
    EXPECT_EQ(validate(testPki().expired, {rootCrl(), crl(testPki().intermediate, kNow - kDay, kNow + kDay)}, kNow), kFlagExpired);
}

TEST_F(CertValidatorTest, AnIssuerWithoutTheCaFlagBreaksThePath) {
    pki::CertSpec spec = testPki().leafSpec("Not A CA", {0x41});
    // Only the CA flag is wrong: the key usage allows signing certificates and CRLs, and a CRL
    // from this issuer is supplied. That way the path finding can be put down to the flag.
    spec.basicConstraints = "CA:FALSE";
    spec.keyUsage = "keyCertSign,cRLSign";
    pki::Entity notCa = testPki().issue(spec, pki::pooledRsaKey(9));
    pki::Entity l = testPki().issue(testPki().leafSpec("Under Not A CA", {0x42}), pki::pooledEcKey(2), &notCa);
    unsigned flags = validate(l, {rootCrl(), crl(testPki().intermediate, kNow - kDay, kNow + kDay), crl(notCa, kNow - kDay, kNow + kDay)},
                              kNow, {testPki().intermediate.cert.get(), notCa.cert.get()});
    // Both bits must be set; others are allowed, since a broken path can bring further findings.
    EXPECT_EQ(flags & (kFlagPathIncomplete | kFlagUntrusted), kFlagPathIncomplete | kFlagUntrusted) << std::hex << flags;
}

TEST_F(CertValidatorTest, APathLengthConstraintBreaksTheLongerPath) {
    pki::CertSpec spec = testPki().leafSpec("Sub CA", {0x43});
    // A proper CA with the right key usage and its own CRL, so the path fails only because it has
    // one CA more than the chain above permits.
    spec.basicConstraints = "critical,CA:TRUE";
    spec.keyUsage = "keyCertSign,cRLSign";
    pki::Entity sub = testPki().issue(spec, pki::pooledRsaKey(10));
    pki::Entity l = testPki().issue(testPki().leafSpec("Under Sub CA", {0x44}), pki::pooledEcKey(2), &sub);
    unsigned flags = validate(l, {rootCrl(), crl(testPki().intermediate, kNow - kDay, kNow + kDay), crl(sub, kNow - kDay, kNow + kDay)},
                              kNow, {testPki().intermediate.cert.get(), sub.cert.get()});
    EXPECT_TRUE(flags & kFlagPathIncomplete) << std::hex << flags;
}

TEST_F(CertValidatorTest, ARootOutsideTheStoreLeavesThePathIncompleteAndUntrusted) {
    pki::Entity l = leaf({0x37});
    pki::Entity otherRoot = pki::Entity{testPki().selfSigned.cert, testPki().selfSigned.key};
    // The only trusted certificate is an unrelated self-signed one, so the intermediate is found
    // but its own issuer is not. No CRLs are given either, which adds the third flag.
    unsigned flags = validate(l, {}, kNow, {testPki().intermediate.cert.get()}, {otherRoot.cert.get()});
    EXPECT_EQ(flags & (kFlagPathIncomplete | kFlagUntrusted | kFlagRevocationUnknown),
              kFlagPathIncomplete | kFlagUntrusted | kFlagRevocationUnknown)
        << std::hex << flags;
}

TEST_F(CertValidatorTest, ASelfIssuedEndCertificateIsJudgedByNameAndTimes) {
    const pki::Entity& self = testPki().selfSigned;
    // The exact comparisons show that no path or signature finding is added for a self-issued
    // certificate. Putting it on the trusted list removes just the untrusted flag, and a time 400
    // days later adds just the expired one.
    EXPECT_EQ(validate(self, {}, kNow, {}, {testPki().root.cert.get()}), kFlagSelfIssued | kFlagRevocationUnknown | kFlagUntrusted);
    EXPECT_EQ(validate(self, {}, kNow, {}, {self.cert.get()}), kFlagSelfIssued | kFlagRevocationUnknown);
    EXPECT_EQ(validate(self, {}, kNow + 400 * kDay, {}, {self.cert.get()}),
              kFlagSelfIssued | kFlagRevocationUnknown | kFlagExpired);
}

TEST_F(CertValidatorTest, ACrlTheIssuerDidNotSignNeverRevokes) {
    pki::Entity l = leaf({0x38});
    pki::Key key = pki::pooledRsaKey(13);
    pki::CrlSpec spec;
    spec.thisUpdate = kNow - kDay;
    spec.nextUpdate = kNow + kDay;
    // The list names the leaf, so accepting it would give revoked. Because another key signed it,
    // it must count neither for nor against the leaf, which leaves the status unknown.
    spec.revoked = {{pki::serialOf(l.cert.get()), kNow - 5 * kDay}};
    pki::Crl forged = pki::issueCrl(spec, pki::impostorOf(testPki().intermediate.cert.get(), key), key);
    EXPECT_EQ(validate(l, {rootCrl(), forged}, kNow), kFlagRevocationUnknown);
    // The responder's word still counts beside it.
    cacheOcsp(l, {pki::OcspAnswer::Good, 0});
    EXPECT_EQ(validate(l, {rootCrl(), forged}, kNow), 0u);
}

TEST_F(CertValidatorTest, AFailureWithoutACurrentCertificateCounts) {
    std::lock_guard lock(certificateValidationLock());
    X509StoreHolder store(X509_STORE_new());
    X509StoreCtxHolder ctx(X509_STORE_CTX_new());
    // Initialised without a certificate, so the context has no current one when the callback looks
    // for it. The store is declared first because the context refers to it and must be destroyed
    // before it.
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr), 1);
    X509_STORE_CTX_set_error(ctx.get(), X509_V_ERR_OUT_OF_MEM);
    // The callback adds to flags shared by the process, so they are cleared before the call and
    // again afterwards, all under the lock.
    validationStatusFlags() = 0;
    // The callback returns 1 although it was told of a failure: it records the finding and lets
    // the verification go on, so that later findings are collected too.
    EXPECT_EQ(verifyCallback(0, ctx.get()), 1);
    EXPECT_EQ(validationStatusFlags(), unsigned{kFlagOtherError});
    validationStatusFlags() = 0;
}

// A leaf right under a trusted certificate whose key OpenSSL cannot decode: the verification stops there
// without telling the callback, so nothing was checked of it, neither signature nor revocation. Reached
// through the validator itself and through the text lists a validation hands it (the extra trusted
// certificates join the trusted list the same way, without the stores' chain).
TEST_F(CertValidatorTest, AVerificationThatStopsIsNeverClean) {
    pki::CertSpec spec = testPki().leafSpec("Undecodable Key", {0x3A});
    spec.notBefore = kNow - 60 * kDay;
    pki::Entity undecodable = testPki().issue(spec, pki::pooledRsaKey(3), &testPki().root);
    // The root's key is passed along because changing the public key alters the signed part of the
    // certificate.
    pki::spoilPublicKey(undecodable.cert, testPki().root.key);
    // Encoding and reading back ensures that nothing held in the object from issuing, such as a
    // usable key, is carried over.
    undecodable.cert = pki::certFromDer(pki::certDer(undecodable.cert.get()));   // read as a peer would
    auto textOf = [](const pki::Cert& c) { return pki::base64(pki::certDer(c.get())); };
    // These strings must outlive the calls, as the lists below only point into them.
    std::string leafText = textOf(undecodable.cert), rootText = textOf(testPki().root.cert);
    auto throughTextLists = [&] {
        std::lock_guard lock(certificateValidationLock());
        // Both lists end with a null pointer, which marks their end; the list of intermediates
        // therefore consists of that pointer alone.
        char* roots[] = {rootText.data(), nullptr};
        char* intermediates[] = {nullptr};
        unsigned flags = 0;
        // Preset to -1, so the expected 0 proves that the function wrote it.
        int code = -1;
        validateCertWithChainEx(leafText.c_str(), intermediates, kNow, roots, &flags, code);
        EXPECT_EQ(code, 0);
        return flags;
    };
    // Both validations run while this table is being filled, one after the other. Each takes the
    // lock itself and gives it back before the next starts, so the test must not hold it here.
    const struct {
        const char* path;
        unsigned flags;
    } cases[] = {
        {"validator", validate(undecodable, {rootCrl()}, kNow, {}, {testPki().root.cert.get()})},
        {"text lists", throughTextLists()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.flags & (kFlagOtherError | kFlagRevocationUnknown), kFlagOtherError | kFlagRevocationUnknown)
            << std::hex << c.flags;
        Meridane::Crypto::CertStatus status;
        status.setFromFlags(c.flags);
        // The verdict must be 1 rather than 2: a verification that broke off is a failure, not
        // just an open question. The mask is the one under which a lone self-signed finding gives
        // 0, so it must not hide this one.
        EXPECT_EQ(status.getOverallStatus(0x10000), 1) << std::hex << c.flags;
    }
}

struct TimeCheck {
    int64_t t;
    unsigned bits;
};

// Both ends of the validity period belong to it: the first and last second give no flag, and one
// second further out on either side gives exactly one.
TEST_F(CertValidatorTest, TimeChecksTreatTheBoundsAsValid) {
    const X509* c = testPki().user.cert.get();   // valid from kNow - 1 day for 365 days
    for (TimeCheck tc : {TimeCheck{kNow - kDay, 0}, TimeCheck{kNow - kDay - 1, kFlagNotYetValid},
                         TimeCheck{kNow + 365 * kDay, 0}, TimeCheck{kNow + 365 * kDay + 1, kFlagExpired}}) {
        // Cleared for each case, so a flag from the previous time cannot carry over.
        unsigned bits = 0;
        checkCertificateTimes(c, tc.t, bits);
        EXPECT_EQ(bits, tc.bits) << tc.t;
    }
}

}  // namespace

namespace {
// The build's extra trusted certificates arrive as a PEM bundle; each certificate block becomes one text.
TEST(ExtraTrustedCertificates, EachCertificateBlockOfTheBundleIsOneText) {
    static pki::TestPki p("http://127.0.0.1:9", kNow);
    const std::string a = pki::certPem(p.root.cert.get()), b = pki::certPem(p.intermediate.cert.get());
    // A comment line, a private key block and a stray line break lie between and around the
    // certificates. None of them may produce a text or keep the second certificate from being
    // found.
    const std::string bundle = "comment\n" + a + pki::keyPem(pki::pooledRsaKey(0).get()) + "\r\n" + b;
    // The result keeps the order of the bundle, and each text is the base64 of the DER without the
    // PEM header lines.
    EXPECT_EQ(Nbc::certificateTextsOfPem(bundle),
              (std::vector<std::string>{pki::base64(pki::certDer(p.root.cert.get())),
                                        pki::base64(pki::certDer(p.intermediate.cert.get()))}));
    // The second block is cut in half and so has no end line. It is dropped, while the complete
    // block before it is still returned.
    EXPECT_EQ(Nbc::certificateTextsOfPem(a + b.substr(0, b.size() / 2)).size(), 1u);
    EXPECT_TRUE(Nbc::certificateTextsOfPem("").empty());
}
}  // namespace
