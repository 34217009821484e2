#pragma once
// Signature verification (service 3) with a certificate's public key.
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPISigVerificationImpl : public ISigVerification {
public:
    explicit CAPISigVerificationImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    void sigVerInitWithCert(const SigParams& params, const ByteBuffer& certificate, const ByteBuffer& signature) override;
    void sigVerUpdate(const ByteBuffer& data) override;
    // A wrong signature is false, not an exception. Releases key, hash and context.
    bool isSigValid() override;
    void setDigest(const ByteBuffer& digest) override;

private:
    CryptProv prov_;
    CryptKey key_;
    CryptHash hash_;
    int32_t option_ = 0;
    ByteBuffer signature_;
    SmartPtr<CAPIModule> module_;
};

}  // namespace Korvath::Crypto
