// Service 15 of the CryptoAPI module on chains of the loopback test PKI, and its own CRL check.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>


#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/FipsSettings.h"
#include "common/lib/framework/cryptocapi/CAPICertValidationImpl.h"
#include "common/lib/framework/cryptocapi/CAPICrlCheck.h"
#include "platform/crypt/Chain.h"
#include "platform/crypt/Crl.h"
#include "platform/crypt/FetchBudget.h"
#include "platform/crypt/Store.h"
#include "tests/common/lib/framework/crypto/ValidationTestSupport.h"
#include "tests/platform/crypt/ChainTestUtil.h"
#include "tests/support/http/SilentServer.h"
#include "tests/support/pki/Keys.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
namespace pc = platform::crypt;

// A CRL of `issuer` (signed by `signer`, normally the issuer's own key) valid around `now`.
pki::Bytes crlOf(const pki::Entity& issuer, const pki::Key& signer, int64_t now,
                 std::vector<chaintest::CrlEntrySpec> entries, int64_t nextUpdate = 0) {
    // Both dates hang on `now`, so a shifted `now` yields an older CRL: passing `now` minus 30
    // days puts thisUpdate 30 days and one hour back.
    chaintest::CrlBuild b;
    b.entries = std::move(entries);
    b.thisUpdate = now - 3600;
    // A `nextUpdate` of 0 stands for the default of seven days after `now`; pass a time of one's
    // own to get an expired CRL.
    b.nextUpdate = nextUpdate ? nextUpdate : now + 7 * 86400;
    return chaintest::buildCrl(b, issuer.cert, signer);
}

// The assertion returns from this helper only, so a failed add marks the test as failed while the
// caller runs on. Replacing an existing CRL does not mean one CRL per issuer: one that carries an
// issuing distribution point is kept beside one without, which TheNewestFittingStoreCrlJudges
// relies on.
void addCrlToUserCa(const pki::Bytes& der) {
    pc::HCERTSTORE ca = pc::CertOpenSystemStoreW(nullptr, u"CA");
    ASSERT_TRUE(pc::CertAddEncodedCRLToStore(ca, pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size()),
                                             pc::CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    pc::CertCloseStore(ca, 0);
}

// Opens the store afresh for each count, so the result includes what a validation has put there
// since the last one.
size_t userCaCrls() {
    pc::HCERTSTORE ca = pc::CertOpenSystemStoreW(nullptr, u"CA");
    const size_t n = chaintest::crlCount(ca);
    pc::CertCloseStore(ca, 0);
    return n;
}

// Signs `cert` again with `key` after a change to its contents.
void resign(const pki::Cert& cert, const pki::Key& key) { ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0); }

// Adds issuers below the test PKI that each have a served CRL of their own. That keeps revocation
// at 0 for their leaves, so that a case about path length or CA rights differs from a good chain
// in that one finding.
class CapiValidationTest : public ValidationTest {
protected:
    // A CA or end entity under `issuer` whose own certificates point at a CRL of it served at `crlPath`.
    pki::Entity issuerWithCrl(const char* name, pki::Bytes serial, bool ca, const pki::Entity& issuer, const char* crlPath) {
        pki::CertSpec spec = pki_->leafSpec(name, std::move(serial));
        // Without `ca` the certificate keeps the constraints of a leaf, which is how a test gets
        // an issuer that has no right to issue.
        if (ca) {
            spec.basicConstraints = "critical,CA:TRUE";
            spec.keyUsage = "critical,keyCertSign,cRLSign";
        }
        const pki::Entity e = issue(spec, &issuer);
        // validate() is given just the leaf, so the issuer has to be in the user's store for the
        // engine to build the chain through it.
        addToUserStore(u"CA", e.cert);
        // The CRL has no entries and is signed with the new entity's own key, so leaves issued by
        // it come out as not revoked rather than unknown.
        server_.route(crlPath, testsupport::http::HttpResponse::ok(pki::asString(crlOf(e, e.key, pki_->now, {})),
                                                                   "application/pkix-crl"));
        return e;
    }
    pki::Entity leafUnder(const pki::Entity& issuer, const char* crlPath, const char* name, pki::Bytes serial) {
        pki::CertSpec spec = pki_->leafSpec(name, std::move(serial));
        // The point must name the CRL of this leaf's direct issuer; a CRL of another issuer could
        // not settle its revocation.
        spec.crlDistributionPoints = "URI:" + pki_->url(crlPath);
        return issue(spec, &issuer);
    }
};

TEST_F(CapiValidationTest, FixtureChains) {
    pki::CertSpec early = pki_->leafSpec("Test Not Yet Valid", {0x30, 0x01});
    // One day after the PKI's fixed time, which is also the time the chains are judged at, so the
    // result does not depend on the clock.
    early.notBefore = pki_->now + 86400;
    const pki::Entity notYetValid = issue(early);
    // Findings the element mapping has no row of its own for; each leaf's CRL can be fetched.
    const pki::Entity subCa = issuerWithCrl("Test Sub-CA Under Pathlen 0", {0x30, 0x04}, true, pki_->intermediate, "/pki/sub.crl");
    const pki::Entity underPathLen = leafUnder(subCa, "/pki/sub.crl", "Test Below The Path Length", {0x30, 0x05});
    const pki::Entity endEntity = issuerWithCrl("Test End Entity Issuer", {0x30, 0x06}, false, pki_->intermediate, "/pki/ee.crl");
    const pki::Entity issuedByEndEntity = leafUnder(endEntity, "/pki/ee.crl", "Test Issued By An End Entity", {0x30, 0x07});
    const pki::Entity unknownCritical = issue(pki_->leafSpec("Test Unknown Critical Extension", {0x30, 0x08}));
    // X509_add_ext stores a copy, appended at the end by the -1, so the extension made here still
    // has to be freed.
    X509_EXTENSION* unknown = chaintest::makeUnknownExtension(true);
    X509_add_ext(unknownCritical.cert.get(), unknown, -1);
    X509_EXTENSION_free(unknown);
    // Adding the extension changed the signed contents. Without a new signature by the
    // intermediate the case would report a bad signature instead of the policy finding it is
    // about.
    resign(unknownCritical.cert, pki_->intermediate.key);
    // In `expected`, a finding is 0 for no, 1 for yes and 2 for unknown, while `code` and `mode`
    // have scales of their own. The text covers the whole status, so a finding that leaks into a
    // neighbouring field fails the case too.
    struct Case {
        const char* name;
        pki::Cert cert;
        const char* expected;
    } const cases[] = {
        {"good", pki_->user.cert, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=0"},
        {"expired", pki_->expired.cert, "sig=0 exp=1 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=0"},
        {"not yet valid", notYetValid.cert, "sig=0 exp=0 nyv=1 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=0"},
        {"revoked (downloaded CRL)", pki_->revoked.cert,
         "sig=0 exp=0 nyv=0 untr=0 rev=1 self=0 fips=0 path=0 pol=0 code=0 mode=0"},
        // A lone self-signed certificate is its own untrusted root.
        {"self-signed end entity", pki_->selfSigned.cert,
         "sig=0 exp=0 nyv=0 untr=1 rev=0 self=1 fips=0 path=0 pol=0 code=10 mode=2"},
        {"sub-CA under path length 0", underPathLen.cert,
         "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=1 code=10 mode=0"},
        {"issued by an end entity", issuedByEndEntity.cert,
         "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=1 code=10 mode=0"},
        {"unhandled critical extension", unknownCritical.cert,
         "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=1 code=10 mode=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CertValidationStatus s = validate(c.cert);
        EXPECT_EQ(describe(s), c.expected);
        // Mode 0 comes with a source that names the CRL used. The lone self-signed certificate
        // ends with mode 2 and is left out here.
        if (s.revocationMode == 0) {
            EXPECT_NE(ansiOf(s.revocationSource).find(".crl"), std::string::npos);
        }
    }
}

// A verification that breaks off must not leave its fields at 0, since a status of zeros counts as
// valid.
TEST_F(CapiValidationTest, VerificationStoppedWithoutAFindingIsNeverValid) {
    // A root's leaf whose key OpenSSL cannot decode stops its verification without a finding.
    const pki::Entity leaf = issue(pki_->leafSpec("Test Undecodable Key", {0x30, 0x09}), &pki_->root);
    testsupport::pki::spoilPublicKey(leaf.cert, pki_->root.key);
    // Offline is needed to get a status at all: with downloads allowed the same certificate ends
    // in the exception expected below.
    const Settings offline = {{u"Cryptography/OnlineCertVerification", u"0"}};
    // Signature and path are reported as 1 and the other findings as 2, so what was not judged
    // reads as unknown and not as passed.
    EXPECT_EQ(describe(validate(leaf.cert, offline)), "sig=1 exp=2 nyv=2 untr=2 rev=2 self=2 fips=2 path=1 pol=2 code=0 mode=2");
    // Online, the decoding of the certificate for its revocation data refuses the key.
    EXPECT_THROW(validate(leaf.cert), CAPIInternalFunctionFailedException);
}

// The root is moved, not just removed. The chain can still be built up to it from the "CA" store,
// so the finding is a lack of trust and not an incomplete path.
TEST_F(CapiValidationTest, RootOutsideTheRootStoreIsUntrusted) {
    removeFromUserStore(u"ROOT", pki_->root.cert);
    addToUserStore(u"CA", pki_->root.cert);
    EXPECT_EQ(validate(pki_->user.cert).untrusted, 1);
}

TEST_F(CapiValidationTest, ReasonCodeAndUnknownEntryExtension) {
    const pki::Bytes serial = pki::serialOf(pki_->revoked.cert.get());
    // An entry holds the serial, the reason code and a flag for an extension the reader does not
    // know. Reason 9 comes out as 8, as in mapCrlReason, and the entry with the unknown extension
    // gives 2: it can prove neither revoked nor good.
    struct Case {
        chaintest::CrlEntrySpec entry;
        const char* expected;
    } const cases[] = {
        {{serial, 1, false}, "rev=1 code=1"},
        {{serial, 9, false}, "rev=1 code=8"},   // privilegeWithdrawn
        {{serial, -1, true}, "rev=2 code=0"},
    };
    for (const auto& c : cases) {
        const pki::Bytes crl = crlOf(pki_->intermediate, pki_->intermediate.key, pki_->now, {c.entry});
        server_.route(pki::TestPki::kIntermediateCrlPath,
                      testsupport::http::HttpResponse::ok(std::string(crl.begin(), crl.end()), "application/pkix-crl"));
        // A CRL kept from the round before could answer in place of the one just routed, so the
        // store is emptied first. The loop starts each enumeration at nullptr because deleting a
        // CRL also frees its context, which therefore cannot serve as the previous element.
        pc::HCERTSTORE ca = pc::CertOpenSystemStoreW(nullptr, u"CA");
        while (pc::PCCRL_CONTEXT old = pc::CertEnumCRLsInStore(ca, nullptr)) pc::CertDeleteCRLFromStore(old);
        pc::CertCloseStore(ca, 0);
        const CertValidationStatus s = validate(pki_->revoked.cert);
        EXPECT_EQ("rev=" + std::to_string(s.revoked) + " code=" + std::to_string(s.validationCode), c.expected);
    }
}

// First the store holds no CRL that fits and the answer is 2, not 0: having no data offline must
// not read as "not revoked". Then the intermediate's CRL is stored and the same setting yields a
// definite 1.
TEST_F(CapiValidationTest, OfflineUsesOnlyTheStore) {
    const Settings offline = {{u"Cryptography/OnlineCertVerification", u"0"}};
    CertValidationStatus s = validate(pki_->user.cert, offline);
    EXPECT_EQ(s.revoked, 2);
    EXPECT_EQ(s.revocationMode, 2);
    // The leaf's CRL is available from the server, so a count of zero shows that the setting held
    // the download back.
    EXPECT_EQ(server_.requestCount(), 0u);
    // A CRL already in the user's "CA" store still counts.
    addCrlToUserCa(pki::crlDer(pki_->intermediateCrl.get()));
    EXPECT_EQ(validate(pki_->revoked.cert, offline).revoked, 1);
}

TEST_F(CapiValidationTest, AdditionalIntermediatesFromTheSettings) {
    // Takes away the usual place to find the intermediate, which leaves the settings as its only
    // source.
    removeFromUserStore(u"CA", pki_->intermediate.cert);
    // The setting carries the DER certificate as base64 text, widened to UTF-16 character by
    // character, which works because base64 is plain ASCII.
    const std::string inter = pki::base64(pki::certDer(pki_->intermediate.cert.get()));
    const std::u16string inter16(inter.begin(), inter.end());
    const std::u16string key = u"Cryptography/Provider/CAPI/AdditionalStore/Intermediate";
    // The baseline: with no entries the path is incomplete, so the 0 on the next check can only
    // come from the settings.
    EXPECT_EQ(validate(pki_->user.cert).pathIncomplete, 1);
    // An entry that is not a certificate is skipped; the list ends at the first missing number.
    EXPECT_EQ(validate(pki_->user.cert, {{key + u"1", u"bm90IGEgY2VydA=="}, {key + u"2", inter16}}).pathIncomplete, 0);
    // Entry 2 is absent, so the search stops after entry 1 and the good certificate under 3 is not
    // reached.
    EXPECT_EQ(validate(pki_->user.cert, {{key + u"1", u"bm90IGEgY2VydA=="}, {key + u"3", inter16}}).pathIncomplete, 1);
}

TEST_F(CapiValidationTest, FipsCheckOfEachElement) {
    FipsSettings::resetForTesting();
    // Turns the requirement on, so that the 0 expected next is a judgement of the algorithms and
    // not the result of a check that is switched off.
    setMachineText("SOFTWARE\\Meridane\\Quillet\\Fips", "ComplianceRequired", "1");
    // RSA-2048 with SHA-256 throughout; the root's own self-signature is not judged.
    EXPECT_EQ(validate(pki_->user.cert).fipsAlgorithmRejected, 0);
    // An ECDSA-signed certificate is refused, never an error.
    pki::CertSpec caSpec = pki_->leafSpec("Test EC CA", {0x30, 0x02});
    caSpec.basicConstraints = "critical,CA:TRUE,pathlen:0";
    caSpec.keyUsage = "critical,keyCertSign,cRLSign";
    // The key has to exist before the certificate that binds it, so the entity starts with a null
    // certificate and gets it on the next line.
    pki::Entity ecCa{nullptr, pki::pooledEcKey(5)};
    ecCa.cert = pki::issueCert(caSpec, ecCa.key, pki_->root.cert, pki_->root.key);
    // The leaf itself has an RSA key and the root signs the EC CA with RSA. The elliptic curve
    // enters through the CA's key and the signature it makes on this leaf.
    const pki::Entity leaf{pki::issueCert(pki_->leafSpec("Test EC Leaf", {0x30, 0x03}), pki::pooledRsaKey(9), ecCa.cert,
                                          ecCa.key),
                           pki::pooledRsaKey(9)};
    // The leaf names its issuer but does not contain it; without this the chain would stop at the
    // leaf.
    addToUserStore(u"CA", ecCa.cert);
    EXPECT_EQ(validate(leaf.cert).fipsAlgorithmRejected, 1);
}

// Calls the fallback directly, so it is covered even though the chain functions are present. Each
// call gets a fresh status, because the fallback fills in the object it is handed and an earlier
// finding could otherwise show up in a later check.
TEST_F(CapiValidationTest, FallbackWithoutChainFunctions) {
    auto module = CAPIModule::createVerifyContext(memorySettings({}), String(), 24, 0xF0000000u);
    CAPICertValidationImpl service(module);
    CertValidationStatus s;
    service._callValidationFallback(derOf(pki_->user.cert.get()), atUnix(pki_->now), s);
    // No CRL of the intermediate in its store, and the intermediate is not a root.
    EXPECT_EQ(describe(s), "sig=0 exp=0 nyv=0 untr=2 rev=2 self=0 fips=2 path=0 pol=0 code=10 mode=2");
    // The root is its own issuer and sits in the ROOT store, so trust can be settled at 0; for the
    // user's certificate above it stays at 2.
    CertValidationStatus root;
    service._callValidationFallback(derOf(pki_->root.cert.get()), atUnix(pki_->now), root);
    EXPECT_EQ(root.selfSigned, 1);
    EXPECT_EQ(root.untrusted, 0);
    // A self-signed certificate outside the ROOT store is 2 here, where the chain engine reports 1
    // for the same certificate in FixtureChains. The fallback does not claim distrust that it
    // cannot establish.
    CertValidationStatus lost;
    service._callValidationFallback(derOf(pki_->selfSigned.cert.get()), atUnix(pki_->now), lost);
    EXPECT_EQ(lost.untrusted, 2);
    // This comes last because the first call needs the intermediate in the store. With it gone,
    // the issuer of the user's certificate cannot be found and the path is incomplete.
    removeFromUserStore(u"CA", pki_->intermediate.cert);
    CertValidationStatus partial;
    service._callValidationFallback(derOf(pki_->user.cert.get()), atUnix(pki_->now), partial);
    EXPECT_EQ(partial.pathIncomplete, 1);
}

// The refusal must be an exception and not a status, since a default status would read as valid.
TEST_F(CapiValidationTest, ForSigningIsNotOffered) {
    auto module = CAPIModule::createVerifyContext(memorySettings({}), String(), 24, 0xF0000000u);
    CAPICertValidationImpl service(module);
    EXPECT_THROW(service.validateCertForSigning(derOf(pki_->user.cert.get()), atUnix(pki_->now), 5),
                 InternalFunctionFailedException);
}

TEST(ReasonCodeDer, HandDecoding) {
    struct Case {
        // A tag byte, a length and the content, where both ENUMERATED (0x0A) and INTEGER (0x02)
        // are accepted. In 0A 81 01 05 the 0x81 announces one length byte, that byte gives a
        // length of 1, and the content is 5. The row with 0x84 claims 0x7FFFFFFF content bytes
        // with one present; adding a header size to that could overflow a signed 32-bit sum, so
        // the length has to be compared with what remains.
        std::vector<uint8_t> der;
        bool ok;
        int32_t value;
    } const cases[] = {
        {{0x0A, 0x01, 0x09}, true, 9},
        {{0x02, 0x01, 0x01}, true, 1},
        {{0x0A, 0x81, 0x01, 0x05}, true, 5},
        {{0x0A, 0x01}, false, 0},                     // too short
        {{0x04, 0x01, 0x01}, false, 0},               // wrong tag
        {{0x0A, 0x05, 1, 2, 3, 4, 5}, false, 0},      // more than 4 content bytes
        {{0x0A, 0x85, 0, 0, 0, 0, 1, 1}, false, 0},   // 5 length bytes
        {{0x0A, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 1}, false, 0},   // length beyond the data
        {{0x0A, 0x02, 0x01}, false, 0},               // truncated content
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(decodeReasonCode(c.der, v), c.ok);
        // The value is compared on success only, so callers should look at the result before they
        // use `v`.
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// ---- the module's own CRL check, on chains the engine built without revocation ----
class CrlCheckTest : public ValidationTest {
protected:
    // Passes flags of 0 to the engine, so no revocation result of its own is mixed in, and then
    // runs the module's check on the finished chain. The time-out is in milliseconds and is text,
    // as settings are.
    CertValidationStatus check(const pki::Cert& cert, const char16_t* timeoutMs = u"5000") {
        auto ctx = chaintest::context(cert);
        // One instant serves both the chain and the CRL check, so certificate and CRL validity are
        // judged at the same time.
        const platform::FILETIME at = atUnix(pki_->now).toFileTime();
        pc::PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(pc::CertGetCertificateChain(nullptr, ctx.get(), &at, nullptr, nullptr, 0, nullptr, &chain));
        // Takes ownership before the check runs, so the chain is freed even if the check throws.
        chaintest::ChainPtr owner(chain);
        CertValidationStatus s;
        // Starting from unknown makes the check's own work visible: a field that is no longer 2
        // afterwards was set by it.
        s.setAllUnknown();
        checkCrlRevocation(chain, at, s, memorySettings({{u"Cryptography/Provider/CAPI/Timeout", timeoutMs}}));
        return s;
    }
};

TEST_F(CrlCheckTest, DownloadedCrlIsVerifiedThenKept) {
    const CertValidationStatus revoked = check(pki_->revoked.cert);
    EXPECT_EQ(revoked.revoked, 1);
    EXPECT_EQ(revoked.validationCode, 0);
    EXPECT_EQ(ansiOf(revoked.revocationSource), pki_->url(pki::TestPki::kIntermediateCrlPath));
    // The leaf is looked up in the intermediate's CRL and the intermediate in the root's, so one
    // check of a three-element chain leaves two CRLs behind.
    EXPECT_EQ(userCaCrls(), 2u);   // the root's and the intermediate's
    const CertValidationStatus good = check(pki_->user.cert);
    // The 0 for `pol` is the outcome for the intermediate and the 0 for `rev` that of the leaf;
    // the findings that are not about revocation stay at 2.
    EXPECT_EQ(describe(good), "sig=2 exp=2 nyv=2 untr=2 rev=0 self=2 fips=2 path=2 pol=0 code=10 mode=0");
}

TEST_F(CrlCheckTest, UnusableCrlsConcludeNothing) {
    const pki::Key stranger = pki::pooledRsaKey(12);
    const pki::Bytes serial = pki::serialOf(pki_->revoked.cert.get());
    // The CRLs in this table list the certificate as revoked, so using one by mistake would show
    // as 1 and not as 2. The 404 page has a perfectly good CRL as its body, which leaves the
    // status code as the one reason to refuse it. The outdated CRL ended 20 days ago.
    struct Case {
        const char* name;
        testsupport::http::HttpResponse response;
    } const cases[] = {
        {"signed by another key", testsupport::http::HttpResponse::ok(
                                      pki::asString(crlOf(pki_->intermediate, stranger, pki_->now, {{serial, 1, false}})))},
        {"out of date", testsupport::http::HttpResponse::ok(pki::asString(
                            crlOf(pki_->intermediate, pki_->intermediate.key, pki_->now - 30 * 86400, {{serial, 1, false}},
                                  pki_->now - 20 * 86400)))},
        {"not found page", testsupport::http::HttpResponse::status_(
                               404, pki::asString(crlOf(pki_->intermediate, pki_->intermediate.key, pki_->now, {{serial, 1, false}})))},
        {"not a CRL", testsupport::http::HttpResponse::ok("hello")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route(pki::TestPki::kIntermediateCrlPath, c.response);
        EXPECT_EQ(check(pki_->revoked.cert).revoked, 2);
    }
    // Genuine and current, but not one a stored CRL would be used as.
    auto genuine = [&](auto change) {
        // Starts from a CRL that would be accepted and lets `change` alter one property, so a
        // refusal can be put down to that property.
        chaintest::CrlBuild b;
        b.entries = {{serial, 1, false}};
        b.thisUpdate = pki_->now - 3600;
        b.nextUpdate = pki_->now + 7 * 86400;
        change(b);
        return testsupport::http::HttpResponse::ok(pki::asString(chaintest::buildCrl(b, pki_->intermediate.cert, pki_->intermediate.key)));
    };
    const struct {
        const char* name;
        testsupport::http::HttpResponse response;
    } inapplicable[] = {
        {"scope of CA certificates only", genuine([](chaintest::CrlBuild& b) { b.idpOnlyCa = true; })},
        {"delta CRL", genuine([](chaintest::CrlBuild& b) { b.delta = true; })},
        {"unknown critical extension", genuine([](chaintest::CrlBuild& b) { b.unknownCriticalExtension = true; })},
    };
    // The store is not emptied between rounds, so the count at the end covers all seven responses:
    // an unusable CRL kept in any round would raise it.
    for (const auto& c : inapplicable) {
        SCOPED_TRACE(c.name);
        server_.route(pki::TestPki::kIntermediateCrlPath, c.response);
        EXPECT_EQ(check(pki_->revoked.cert).revoked, 2);
    }
    // Nothing but the root's verified CRL was kept.
    EXPECT_EQ(userCaCrls(), 1u);
}

TEST_F(CrlCheckTest, FileDistributionPointReadsOnlyARegularFile) {
    const std::string dir = root_.path();
    const std::string file = dir + "/intermediate.crl";
    pki::CertSpec spec = pki_->leafSpec("Test File CRL", {0x31, 0x01});
    const std::string link = dir + "/link.crl";
    const std::string fifo = dir + "/fifo.crl";
    // The target does not exist yet, which symlink allows; the loop writes the file before each
    // check.
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        int revoked;
    } cases[] = {
        {"regular file", file, 1},
        {"link to it", link, 2},
        {"FIFO", fifo, 2},   // must not wait for a writer
        {"folder", dir, 2},
    };
    // The leaves get the serials 31 02 to 31 05, one for each case, so a CRL written for one leaf
    // says nothing about another.
    int serial = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spec.serial = {0x31, static_cast<unsigned char>(serial++)};
        spec.crlDistributionPoints = "URI:file://" + c.path;
        const pki::Entity leaf = issue(spec);
        // The regular file is written in every round, so the link leads to a CRL that revokes this
        // very leaf. The 2 expected for it means the link was refused, not that its content was of
        // no use.
        pki::writeFile(file, pki::asString(crlOf(pki_->intermediate, pki_->intermediate.key, pki_->now,
                                                 {{pki::serialOf(leaf.cert.get()), 1, false}})));
        // A CRL kept from the first round lists serial 31 02 only. It would clear the next leaf,
        // 31 03, with a 0 and hide whether the link was read.
        pc::HCERTSTORE ca = pc::CertOpenSystemStoreW(nullptr, u"CA");
        while (pc::PCCRL_CONTEXT old = pc::CertEnumCRLsInStore(ca, nullptr)) pc::CertDeleteCRLFromStore(old);
        pc::CertCloseStore(ca, 0);
        EXPECT_EQ(check(leaf.cert).revoked, c.revoked);
    }
}

TEST_F(CrlCheckTest, StoreCrlFirstWithItsReason) {
    // The root's CRL is needed as well, because the intermediate is checked too; without it the
    // check would turn to the server and the request count would not stay at zero.
    addCrlToUserCa(pki::crlDer(pki_->rootCrl.get()));
    addCrlToUserCa(crlOf(pki_->intermediate, pki_->intermediate.key, pki_->now,
                         {{pki::serialOf(pki_->revoked.cert.get()), 9, false}}));
    server_.clearRequests();
    const CertValidationStatus s = check(pki_->revoked.cert);
    EXPECT_EQ(s.revoked, 1);
    EXPECT_EQ(s.validationCode, 8);   // privilegeWithdrawn
    EXPECT_EQ(server_.requestCount(), 0u);
}

// Two of the intermediate's CRLs in the store fit the certificate, the older one stored first: the newer
// one, which lists it, judges.
TEST_F(CrlCheckTest, TheNewestFittingStoreCrlJudges) {
    addCrlToUserCa(pki::crlDer(pki_->rootCrl.get()));
    // Issued two days and one hour ago and valid for five more days, so it is still current. It is
    // empty, and judging by it would give 0 instead of 1.
    addCrlToUserCa(crlOf(pki_->intermediate, pki_->intermediate.key, pki_->now - 2 * 86400, {}));
    chaintest::CrlBuild newer;
    newer.entries = {{pki::serialOf(pki_->revoked.cert.get()), 1, false}};
    newer.thisUpdate = pki_->now - 3600;
    newer.nextUpdate = pki_->now + 7 * 86400;
    newer.idpUrl = pki_->url(pki::TestPki::kIntermediateCrlPath);   // the certificate's point: kept beside the other
    addCrlToUserCa(chaintest::buildCrl(newer, pki_->intermediate.cert, pki_->intermediate.key));
    // Makes sure the newer CRL did not replace the older one; with a single candidate left there
    // would be no choice to test.
    ASSERT_EQ(userCaCrls(), 3u);
    server_.clearRequests();
    EXPECT_EQ(check(pki_->revoked.cert).revoked, 1);
    EXPECT_EQ(server_.requestCount(), 0u);
}

// `revoked` speaks for the end certificate alone. A revoked CA above it is reported as a policy
// finding, and the leaf stays unknown because its issuer can no longer vouch for it.
TEST_F(CrlCheckTest, RevokedIntermediateMarksThePolicy) {
    addCrlToUserCa(crlOf(pki_->root, pki_->root.key, pki_->now, {{pki::serialOf(pki_->intermediate.cert.get()), 1, false}}));
    const CertValidationStatus s = check(pki_->user.cert);
    EXPECT_EQ(s.policyInvalid, 1);
    EXPECT_EQ(s.revoked, 2);
}

TEST_F(CrlCheckTest, SelfSignedIsNotChecked) {
    // This is exactly what setAllUnknown leaves behind, so the check returned without touching the
    // status.
    EXPECT_EQ(describe(check(pki_->selfSigned.cert)), "sig=2 exp=2 nyv=2 untr=2 rev=2 self=2 fips=2 path=2 pol=2 code=0 mode=2");
}

TEST(CrlCheckPieces, FirstUrlWithSchemeAndReasons) {
    const std::vector<std::u16string> urls = {u"ldap://x/y", u"HTTP://a/b.crl", u"https://c", u"file:///tmp/z.crl"};
    // `i` is both the starting point and the result: it ends up one past the match. The first
    // search skips index 0, matches index 1 and leaves 2; the next finds nothing from there on and
    // leaves 4, the size. A caller can thus go through all matches in a loop.
    size_t i = 0;
    EXPECT_EQ(firstUrlWithScheme(urls, u"http://", i), "HTTP://a/b.crl");
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(firstUrlWithScheme(urls, u"http://", i), "");
    EXPECT_EQ(i, urls.size());
    i = 0;
    // The scheme is cut off for files, leaving a path that can be opened, whereas an http URL is
    // returned whole and in its original case.
    EXPECT_EQ(firstUrlWithScheme(urls, u"file://", i), "/tmp/z.crl");
    // A time-out that is not positive would be no limit at all to the engine's downloads.
    const std::pair<int32_t, platform::DWORD> timeouts[] = {{-1, 15000}, {0, 15000}, {INT32_MIN, 15000}, {1, 1}, {5000, 5000}};
    for (const auto& [setting, ms] : timeouts) EXPECT_EQ(urlRetrievalTimeoutMs(setting), ms) << setting;
    // Codes up to 6 keep their number. X.509 assigns no reason 7, so those after it move down by
    // one, 8 to 7 and 10 to 9, and 7 itself as well as values outside the range become 10.
    const std::pair<int, int> reasons[] = {{0, 0}, {6, 6}, {7, 10}, {8, 7}, {9, 8}, {10, 9}, {11, 10}, {-1, 10}};
    for (const auto& [in, out] : reasons) EXPECT_EQ(mapCrlReason(in), out) << in;
}

// ---- the downloads of one validation: the first few URLs of a certificate, within one deadline ----
class DownloadBoundsTest : public CrlCheckTest {
protected:
    // The limits are shared by the whole process, so the short deadline set by one test would
    // otherwise govern the downloads of the tests after it.
    void TearDown() override {
        pc::resetFetchLimits();
        CrlCheckTest::TearDown();
    }
    // A leaf whose distribution point names `count` URLs below `base`.
    pki::Entity leafWithUrls(const std::string& base, int count, unsigned char serial) {
        pki::CertSpec spec = pki_->leafSpec("Test Many URLs", {0x32, serial});
        spec.crlDistributionPoints.clear();
        // For a count of 2 this gives URI:base/u0.crl,URI:base/u1.crl, with the comma in front of
        // each entry but the first.
        for (int i = 0; i < count; ++i) spec.crlDistributionPoints += (i ? "," : "") + std::string("URI:") + base + "/u" + std::to_string(i) + ".crl";
        return issue(spec);
    }
    // rfind with position 0 can match at the start only, so this is a prefix test. Requests for
    // the CRLs of the rest of the chain are left out of the count.
    size_t requestsBelow(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& request : server_.requests()) n += request.path.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(DownloadBoundsTest, OnlyTheFirstUrlsOfACertificateAreFetched) {
    // Nothing is found at any of them: every URL the cap allows is tried, by the engine and by the check.
    const pki::Entity leaf = leafWithUrls(server_.url("/missing"), 7, 1);
    server_.clearRequests();
    EXPECT_EQ(validate(leaf.cert).revoked, 2);
    // Compares with the configured cap and not a fixed number. The test needs that cap to be no
    // higher than the 7 URLs of the leaf.
    EXPECT_EQ(requestsBelow("/missing/"), pc::fetchLimits().urisPerCertificate);
    // The requests of the engine must not be added to those of the check, as each is held to the
    // cap by itself.
    server_.clearRequests();
    EXPECT_EQ(check(leaf.cert).revoked, 2);
    EXPECT_EQ(requestsBelow("/missing/"), pc::fetchLimits().urisPerCertificate);
}

TEST_F(DownloadBoundsTest, EveryDownloadOfOneValidationEndsWithinItsDeadline) {
    // One download may take the whole deadline, and the certificate names more URLs than would fit in it
    // one after another.
    pc::fetchLimits().overallMs = 2000;
    // Raised to the number of URLs in the leaf, so that the deadline and not the cap is what ends
    // the downloads.
    pc::fetchLimits().urisPerCertificate = 8;
    const int timeoutMs = 2000;
    // A download that starts just before the deadline may still use up its own time-out, hence
    // 2000 + 2000 = 4000 ms. Eight downloads in a row without a deadline would need 16000 ms.
    const auto bound = std::chrono::milliseconds(pc::fetchLimits().overallMs + timeoutMs);
    testsupport::http::SilentServer silent;   // takes connections, never answers
    const pki::Entity leaf = leafWithUrls("http://" + silent.hostPort(), 8, 2);
    const struct {
        const char* name;
        std::function<int32_t()> run;
    } cases[] = {
        {"chain engine", [&] { return validate(leaf.cert, {{u"Cryptography/Provider/CAPI/Timeout", u"2000"}}).revoked; }},
        {"CRL check", [&] { return check(leaf.cert, u"2000").revoked; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs on a thread of its own so the wait can be timed. A late run fails the first
        // expectation, but get() still waits for it to finish.
        auto done = std::async(std::launch::async, c.run);
        EXPECT_EQ(done.wait_for(bound), std::future_status::ready);
        EXPECT_EQ(done.get(), 2);
    }
    // Shows that connections were really made; a case that gave up without trying would also
    // return 2 in time.
    EXPECT_GE(silent.connectionCount(), 2u);
}

}  // namespace
}  // namespace cryptotest
