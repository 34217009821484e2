// The validation facade of CryptoManager: the maker-CA rule, FIPS overrides and lax revocation, over a
// recording inner service, and service 15 handed out by the manager.
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/cryptomanager/CryptoManagerCertValidationImpl.h"
#include "common/lib/framework/crypto/FipsSettings.h"
#include "common/lib/framework/cryptocapi/MakerCaCheck.h"
#include "tests/common/lib/framework/crypto/ValidationTestSupport.h"
#include "tests/support/pki/Keys.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;
using Korvath::CryptoManager::CryptoManagerCertValidationImpl;

// Counts calls and returns a preset answer whatever the input. A count of 0 shows that the facade
// judged by itself; a changed answer shows what the facade did to it.
class RecordingValidation : public ICertValidation {
public:
    void setProfile(SmartPtr<IProfileReader>) override {}
    CertValidationStatus validateCert(const ByteBuffer&, const DateTime&) override {
        ++calls;
        return answer;
    }
    // Feeds the same counter and drops the hash algorithm, so a verdict that depends on the
    // algorithm must come from the facade.
    CertValidationStatus validateCertForSigning(const ByteBuffer& c, const DateTime& t, int32_t) override {
        return validateCert(c, t);
    }
    int calls = 0;
    // Returned by value: what the facade changes in its result does not carry over into the next
    // call.
    CertValidationStatus answer;
};

// Hands out the same inner service for every id, so the call count runs on across all facades
// built in one test.
class RecordingProvider : public ICryptoServiceProvider {
public:
    SmartPtr<ICryptoService> getService(int32_t) override { return SmartPtr<ICryptoService>(inner); }
    bool hasPrivateSession() override { return false; }
    int32_t getPrivateKeyType() override { return 1; }
    int32_t getModuleId(int32_t) override { return 9; }
    virtual ~RecordingProvider() = default;
    SmartPtr<RecordingValidation> inner{new RecordingValidation()};
};

class ValidationFacadeTest : public ValidationTest {
protected:
    // The base set-up goes first because the dates below are taken from its PKI.
    void SetUp() override {
        ValidationTest::SetUp();
        maker_.key = pki::pooledRsaKey(14);
        pki::CertSpec spec;
        spec.subject = {{"CN", "Quillet"}};
        spec.notBefore = pki_->now - 86400;
        spec.notAfter = pki_->now + 3650 * 86400;
        spec.basicConstraints = "critical,CA:TRUE";
        // No issuer is passed and the signing key is the certificate's own, so the maker CA is
        // self-signed.
        maker_.cert = pki::issueCert(spec, maker_.key, nullptr, maker_.key);
        setMakerCaCertificate(derOf(maker_.cert.get()));
        // 0 switches compliance off. Left on, it would refuse certificates of the maker CA before
        // the maker rule could be tested.
        CryptoManagerCertValidationImpl::overrideComplianceForTesting(0);
    }
    void TearDown() override {
        // -1 removes the override, which is static and would otherwise reach the tests that
        // follow.
        CryptoManagerCertValidationImpl::overrideComplianceForTesting(-1);
        ValidationTest::TearDown();
    }
    // The serial is 0x40 and a counter, so the first leaf of a test gets 40 01 and the next 40 02.
    // A notAfter of 0 keeps the end date of the leaf template.
    pki::Entity makerLeaf(const char* cn, bool withCdp, int64_t notAfter = 0) {
        pki::CertSpec spec = pki_->leafSpec(cn, {0x40, static_cast<unsigned char>(++serial_)});
        if (!withCdp) spec.crlDistributionPoints.clear();
        if (notAfter) spec.notAfter = notAfter;
        return pki::Entity{pki::issueCert(spec, pki::pooledRsaKey(15), maker_.cert, maker_.key), pki::pooledRsaKey(15)};
    }
    // Every call builds a new facade over the one recording provider. With no settings the maker
    // rule is on and the revocation check is strict; tests pass "0" to turn either off.
    SmartPtr<ICertValidation> facade(const Settings& settings = {}) {
        return SmartPtr<ICertValidation>(new CryptoManagerCertValidationImpl(
            SmartPtr<ICryptoServiceProvider>(SmartPtr<RecordingProvider>(provider_)), memorySettings(settings)));
    }
    // What the FIPS settings of this product always answer.
    void requireCompliance() { CryptoManagerCertValidationImpl::overrideComplianceForTesting(-1); }
    pki::Entity maker_;
    int serial_ = 0;
    SmartPtr<RecordingProvider> provider_{new RecordingProvider()};
};

TEST_F(ValidationFacadeTest, MakerCaRule) {
    const pki::Entity leaf = makerLeaf("Quillet Leaf", true);
    const CertValidationStatus s = facade()->validateCert(derOf(leaf.cert.get()), atUnix(pki_->now));
    EXPECT_EQ(provider_->inner->calls, 0);
    // Signature and dates are judged; revocation and FIPS were not checked.
    EXPECT_EQ(describe(s), "sig=0 exp=0 nyv=0 untr=0 rev=2 self=0 fips=2 path=0 pol=0 code=10 mode=2");

    // One letter of the subject changes case. Lengths stay the same, so the DER still parses, but
    // the signed bytes no longer match the signature. The search text is longer than the issuer
    // name "Quillet", so the issuer stays untouched and the maker rule still applies.
    ByteBuffer altered = derOf(leaf.cert.get());
    const std::string der(reinterpret_cast<const char*>(altered.data()), static_cast<size_t>(altered.size()));
    const size_t at = der.find("Quillet Leaf");
    ASSERT_NE(at, std::string::npos);
    altered.data()[at] = 'q';
    EXPECT_EQ(facade()->validateCert(altered, atUnix(pki_->now)).signatureInvalid, 1);

    // Ended an hour before the time asked about.
    const pki::Entity old = makerLeaf("Quillet Old", true, pki_->now - 3600);
    const CertValidationStatus expired = facade()->validateCert(derOf(old.cert.get()), atUnix(pki_->now));
    EXPECT_EQ(expired.expired, 1);
    EXPECT_EQ(expired.currentlyExpired, 1);
    // The same leaf, asked about two days back, before its start date.
    EXPECT_EQ(facade()->validateCert(derOf(leaf.cert.get()), atUnix(pki_->now - 2 * 86400)).notYetValid, 1);
    EXPECT_EQ(provider_->inner->calls, 0);
}

TEST_F(ValidationFacadeTest, OtherIssuersGoToTheInnerService) {
    // Keeps the maker's key and changes only the name, so neither the same key nor a name that
    // begins with "Quillet" is enough for the maker rule.
    pki::Entity other = maker_;
    pki::CertSpec spec;
    spec.subject = {{"CN", "Quillet Other"}};
    spec.notBefore = pki_->now - 86400;
    spec.notAfter = pki_->now + 86400;
    other.cert = pki::issueCert(spec, maker_.key, nullptr, maker_.key);
    facade()->validateCert(derOf(other.cert.get()), atUnix(pki_->now));
    EXPECT_EQ(provider_->inner->calls, 1);
    // A true maker leaf, but with the rule switched off it is forwarded like any other.
    facade({{u"Cryptography/TrustQuilletCA", u"0"}})->validateCert(derOf(makerLeaf("Quillet Leaf", true).cert.get()),
                                                                  atUnix(pki_->now));
    EXPECT_EQ(provider_->inner->calls, 2);
}

TEST_F(ValidationFacadeTest, ComplianceRejectsTheMakerIssuer) {
    requireCompliance();
    // The setting asks for trust in the maker CA explicitly; compliance overrules it.
    auto f = facade({{u"Cryptography/TrustQuilletCA", u"1"}});
    const CertValidationStatus s = f->validateCert(derOf(makerLeaf("Quillet Leaf", true).cert.get()), atUnix(pki_->now));
    EXPECT_EQ(s.fipsIssuerRejected, 1);
    // Every check stays at 2, not judged, and the inner service is not asked. describe leaves out
    // the issuer flag, so it is tested on its own above.
    EXPECT_EQ(describe(s), "sig=2 exp=2 nyv=2 untr=2 rev=2 self=2 fips=2 path=2 pol=2 code=0 mode=2");
    EXPECT_EQ(provider_->inner->calls, 0);
}

TEST_F(ValidationFacadeTest, LaxRevocationForCertificatesWithoutDistributionPoints) {
    // The inner service reports revocation as undetermined. The maker rule is off in each case
    // below, or the facade would answer these maker leaves itself and this value would not be
    // used.
    provider_->inner->answer.revoked = 2;
    const Settings lax = {{u"Cryptography/TrustQuilletCA", u"0"}, {u"Cryptography/StrictRevocationCheck", u"0"}};
    const ByteBuffer without = derOf(makerLeaf("Quillet A", false).cert.get());
    const ByteBuffer with = derOf(makerLeaf("Quillet B", true).cert.get());
    // Lax mode turns 2 into 0 only where the certificate names no distribution point; the next
    // line shows that one with a distribution point keeps its 2.
    EXPECT_EQ(facade(lax)->validateCert(without, atUnix(pki_->now)).revoked, 0);
    EXPECT_EQ(facade(lax)->validateCert(with, atUnix(pki_->now)).revoked, 2);
    EXPECT_EQ(facade({{u"Cryptography/TrustQuilletCA", u"0"}})->validateCert(without, atUnix(pki_->now)).revoked, 2);
    requireCompliance();   // compliance makes the check strict again
    EXPECT_EQ(facade(lax)->validateCert(without, atUnix(pki_->now)).revoked, 2);
}

TEST_F(ValidationFacadeTest, FipsAlgorithmTestOnlyForSigning) {
    requireCompliance();
    auto f = facade();
    // Not issued by the maker CA, so under compliance it still reaches the inner service instead
    // of being refused for its issuer.
    const ByteBuffer user = derOf(pki_->user.cert.get());
    EXPECT_EQ(f->validateCertForSigning(user, atUnix(pki_->now), kSha1).fipsAlgorithmRejected, 1);
    EXPECT_EQ(f->validateCertForSigning(user, atUnix(pki_->now), kSha256).fipsAlgorithmRejected, 0);
    EXPECT_EQ(f->validateCert(user, atUnix(pki_->now)).fipsAlgorithmRejected, 0);
    // An algorithm the policy cannot name is refused, not an error.
    EXPECT_EQ(f->validateCertForSigning(user, atUnix(pki_->now), 4).fipsAlgorithmRejected, 1);
}

TEST_F(ValidationFacadeTest, ManagerHandsOutTheFacadeOverCapi) {
    // No recorder here: the manager's own service answers, using the stores and the test server
    // that ValidationTest prepared.
    auto m = CryptoManager::getInstance(memorySettings({}));
    auto v = SmartPtr<ICertValidation>::dynamic_from(m->getService(kCertValidation));
    ASSERT_TRUE(v);
    // The manager must return the facade, not the bare service beneath it.
    EXPECT_TRUE(dynamic_cast<CryptoManagerCertValidationImpl*>(v.get()));
    EXPECT_EQ(v->validateCert(derOf(pki_->user.cert.get()), atUnix(pki_->now)).getOverallStatus(0), 0);
    const CertValidationStatus revoked = v->validateCert(derOf(pki_->revoked.cert.get()), atUnix(pki_->now));
    EXPECT_EQ(revoked.revoked, 1);
    EXPECT_EQ(revoked.currentlyExpired, 0);
}

// Bytes that do not parse throw, while a certificate that parses but was altered is reported as
// signatureInvalid.
TEST(MakerCaSignature, NotACertificateThrows) {
    EXPECT_THROW(validateCertSignatureFromZyrkCA(ByteBuffer("nonsense", 8)), CAPIInternalFunctionFailedException);
}

}  // namespace
}  // namespace cryptotest
