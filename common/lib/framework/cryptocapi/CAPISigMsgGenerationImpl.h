#pragma once
// Signed-message generation (service 17): the signature of the hash as a PKCS#7 SignedData carrying
// the signer's chain.
#include "common/lib/framework/cryptocapi/CAPISigGenerationImpl.h"

namespace Korvath::Crypto {

class CAPISigMsgGenerationImpl : public ISigMsgGeneration {
public:
    explicit CAPISigMsgGenerationImpl(const SmartPtr<CAPIModule>& module);
    void sigMsgGenInit(const ByteBuffer& signerCertificate, const SigParams& params) override;
    void sigMsgGenUpdate(const ByteBuffer& data) override;
    // Every failure throws; the message is never silently empty.
    void getSignature(ByteBuffer& message) override;

private:
    SmartPtr<CAPISigGenerationImpl> inner_;
    ByteBuffer certificate_;
    int32_t hashAlg_ = 0;
    SmartPtr<CAPIModule> module_;
};

}  // namespace Korvath::Crypto
