// Certificate validation carried out by the broker under a validation id of its own.
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIBrokerServices.h"

namespace Korvath::Crypto {

CAPICertValidationImplWithBrokerEx::CAPICertValidationImplWithBrokerEx() {
    uint32_t id = 0;
    // Without an id every later request would name some other validation.
    if (!getBrokerCommunicator()->CreateCertValidation(&id))
        KORVATH_BROKER_FAIL("CreateCertValidation", "CAPICertValidationImplWithBrokerEx::CAPICertValidationImplWithBrokerEx");
    id_ = id;
}

CAPICertValidationImplWithBrokerEx::~CAPICertValidationImplWithBrokerEx() {
    try {
        getBrokerCommunicator()->ReleaseCertValidation(id_);
    } catch (...) {
        // A broker that is gone has dropped its validations.
    }
}

void CAPICertValidationImplWithBrokerEx::setProfile(SmartPtr<IProfileReader>) {
    if (!getBrokerCommunicator()->SetCertValidationProfile(id_))
        KORVATH_BROKER_FAIL("SetCertValidationProfile", "CAPICertValidationImplWithBrokerEx::setProfile");
}

CertValidationStatus CAPICertValidationImplWithBrokerEx::validateCert(const ByteBuffer& certificate,
                                                                      const DateTime& time) {
    return getBrokerCommunicator()->ValidateCert(id_, certificate, time);
}

CertValidationStatus CAPICertValidationImplWithBrokerEx::validateCertForSigning(const ByteBuffer&, const DateTime&,
                                                                                int32_t) {
    throw InternalFunctionFailedException(u"Function not implemented", u"CAPI",
                                          u"CAPICertValidationImpl::validateCertForSigning", KORVATH_CRYPTO_WHERE);
}

}  // namespace Korvath::Crypto
