#pragma once
// Certificate generation (service 14): an X.509 v3 certificate for a public key, signed with the
// creating module's key.
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

// Signs a certificate for the flat public-key info with the provider's key of `keySpec`, whose
// algorithm is `keyAlg` (1 RSA, 2 DSA). The one path for the service and for key generation.
void signCertificate(pc::HCRYPTPROV prov, int32_t keySpec, int32_t keyAlg, const ByteBuffer& publicKeyInfo,
                     const CertTemplate& tmpl, ByteBuffer& certificate);

class CAPICertGenerationImpl : public ICertGeneration {
public:
    explicit CAPICertGenerationImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    void generateCert(const ByteBuffer& publicKeyInfo, const CertTemplate& tmpl, ByteBuffer& certificate) override;

private:
    SmartPtr<CAPIModule> module_;
};

}  // namespace Korvath::Crypto
