/*
 * Wraps the configured validation module and adjusts its verdict. Both validate calls meet in
 * validateCertForSigning, which decodes the certificate, settles those with the maker's issuer
 * name itself when the rules allow, and otherwise asks inner_ and corrects the returned status. In
 * the fields set here, 1 reports a failed check and 2 an unknown result. The two settings are read
 * once, in the constructor, while the compliance requirement is asked again for each validation.
 */
#include "common/lib/framework/cryptomanager/CryptoManagerCertValidationImpl.h"

#include "common/lib/framework/crypto/BrokerCommunicator.h"
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/FipsSettings.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/MakerCaCheck.h"
#include "common/lib/framework/profile/CryptoSettings.h"

namespace Korvath::CryptoManager {

using namespace Korvath::Crypto;

namespace {
constexpr uint32_t kVerifyContext = 0xF0000000u;
int gComplianceOverride = -1;

bool complianceRequired() {
    const bool required = FipsSettings::getInstance().isComplianceRequired();   // loads (and may throw) first
    return gComplianceOverride < 0 ? required : gComplianceOverride != 0;
}
}  // namespace

void CryptoManagerCertValidationImpl::overrideComplianceForTesting(int required) { gComplianceOverride = required; }

CryptoManagerCertValidationImpl::CryptoManagerCertValidationImpl(const SmartPtr<ICryptoServiceProvider>& provider,
                                                                 SmartPtr<IProfileReader> profile) {
    inner_ = SmartPtr<ICertValidation>::dynamic_from(provider->getService(kCertValidation));
    getSetting(profile, u"Cryptography/TrustQuilletCA", trustMakerCa_, true);
    getSetting(profile, u"Cryptography/StrictRevocationCheck", strictRevocationCheck_, 1);
    // This has to follow the two reads above, so that a profile cannot loosen either rule under
    // compliance.
    if (complianceRequired()) {
        trustMakerCa_ = false;
        strictRevocationCheck_ = 1;
    }
}

// Reaches only the inner module; the two settings held here keep their values from construction.
void CryptoManagerCertValidationImpl::setProfile(SmartPtr<IProfileReader> profile) { inner_->setProfile(profile); }

CertValidationStatus CryptoManagerCertValidationImpl::validateCert(const ByteBuffer& certificate, const DateTime& time) {
    // Hash algorithm 0 means no signature is planned, so the algorithm policy check at the end is
    // skipped.
    return validateCertForSigning(certificate, time, 0);
}

CertValidationStatus CryptoManagerCertValidationImpl::validateCertForSigning(const ByteBuffer& certificate,
                                                                             const DateTime& time, int32_t hashAlg) {
    // Decoding comes from CAPI whichever module inner_ belongs to, because the issuer must be
    // known before deciding whether to ask inner_ at all.
    SmartPtr<CAPIModule> capi = CAPIModule::createVerifyContext(SmartPtr<IProfileReader>(), String(), 24, kVerifyContext);
    SmartPtr<ICertDecoding> decoding = SmartPtr<ICertDecoding>::dynamic_from(capi->getService(kCertDecoding));
    const CertInfo info = decoding->decodeCert(certificate, 0);
    const FipsSettings& fips = FipsSettings::getInstance();
    const bool compliance = complianceRequired();
    const DateTime now = DateTime::now();

    CertValidationStatus status;
    // Compliance is tested first and rejects without looking at dates or signature. With
    // compliance and trust both off, the certificate goes on to inner_ like any other.
    if (info.issuer == String(u"CN=Quillet")) {
        if (compliance) {
            status.setAllUnknown();
            status.fipsIssuerRejected = 1;
            return status;
        }
        if (trustMakerCa_) {
            // The maker's signature stands for the chain; what it does not check is reported unknown.
            if (time < info.notBefore) status.notYetValid = 1;
            if (time > info.notAfter) status.expired = 1;
            const bool signed_ = getBrokerCommunicator()
                                     ? CAPICertValidationImplWithBroker::ValidateCertSignature(certificate)
                                     : validateCertSignatureFromZyrkCA(certificate);
            if (!signed_) status.signatureInvalid = 1;
            status.revoked = 2;
            status.fipsAlgorithmRejected = 2;
            // expired is judged by the caller's time, this field by the clock: with notAfter on
            // day 10, time on day 8 and now on day 12, only currentlyExpired is set.
            if (info.notAfter < now) status.currentlyExpired = 1;
            return status;
        }
    }
    status = inner_->validateCert(certificate, time);
    if (info.notAfter < now) status.currentlyExpired = 1;
    // Lax mode clears only an unknown result, and only when the certificate names no CRL
    // distribution point; a reported revocation stays.
    if (strictRevocationCheck_ == 0 && !info.getCertExtension(kCrlDistPoint) && status.revoked == 2) status.revoked = 0;
    if (hashAlg != 0 && compliance) {
        try {
            if (!fips.isSigAllowed(FipsSettings::hashAlgToFipsAlg(hashAlg),
                                   FipsSettings::asymKeyAlgToFipsAlg(info.publicKeyAlgorithm), info.publicKeyLength))
                status.fipsAlgorithmRejected = 1;
        } catch (const UnsupportedAlgException&) {
            status.fipsAlgorithmRejected = 1;   // an algorithm the policy cannot name is not allowed
        }
    }
    return status;
}

}  // namespace Korvath::CryptoManager
