#pragma once
// Certificate validation (service 15) of the CryptoAPI module: the chain engine with the trust points,
// additional intermediates, policy processing, the module's own CRL check and the FIPS check.
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/CapiChain.h"

namespace Korvath::Crypto {

class CAPICertValidationImpl : public ICertValidation {
public:
    explicit CAPICertValidationImpl(const SmartPtr<CAPIModule>& module);
    void setProfile(SmartPtr<IProfileReader> profile) override;
    CertValidationStatus validateCert(const ByteBuffer& certificate, const DateTime& time) override;
    CertValidationStatus validateCertForSigning(const ByteBuffer& certificate, const DateTime& time,
                                                int32_t hashAlg) override;

    virtual void _createChainEngine(bool force);
    virtual void _getIssuerCert(const ByteBuffer& certificate, ByteBuffer& issuer);
    virtual void _callChainEngine(const ByteBuffer& certificate, const DateTime& time, bool online,
                                  CertValidationStatus& status);
    virtual void _callValidationFallback(const ByteBuffer& certificate, const DateTime& time,
                                         CertValidationStatus& status);
    virtual void _mapElementStatus(const pc::CERT_CHAIN_ELEMENT& element, bool isEndCertificate,
                                   CertValidationStatus& status);

private:
    void checkFips(const pc::CERT_SIMPLE_CHAIN& chain, CertValidationStatus& status);

    SmartPtr<CAPIModule> module_;
    CertChainEngine chainEngine_;
    SmartPtr<IProfileReader> profile_;
};

// The reason code of a CRL entry from its DER (INTEGER or ENUMERATED, 1 to 4 content bytes); false
// when it does not decode.
bool decodeReasonCode(const std::vector<uint8_t>& der, int32_t& reason);

}  // namespace Korvath::Crypto
