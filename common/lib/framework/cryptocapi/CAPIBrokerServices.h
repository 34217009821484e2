#pragma once
// The services of a broker module: each keeps its local twin's steps, checks and texts, and makes
// the broker request of the same meaning where the twin calls CryptoAPI. The broker keeps the
// provider, hash and key they work on, so one service's requests must not interleave with another's.
#include "common/lib/framework/cryptocapi/CAPIHashingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIModuleWithBroker.h"
#include "common/lib/framework/cryptocapi/CAPISigGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPISigVerificationImpl.h"

namespace Korvath::Crypto {

class CAPIHashingImplWithBroker : public CAPIHashingImpl {
public:
    explicit CAPIHashingImplWithBroker(const SmartPtr<CAPIModule>& module);
    void hashInit(int32_t hashAlg) override;
    void hashUpdate(const ByteBuffer& data) override;
    ByteBuffer getDigest() override;
    virtual uint32_t getRemoteProviderHandle() { return module_->getRemoteProviderHandle(); }

private:
    CAPIModuleWithBroker* module_;
};

class CAPISigGenerationImplWithBroker : public CAPISigGenerationImpl {
public:
    explicit CAPISigGenerationImplWithBroker(const SmartPtr<CAPIModule>& module);
    void sigGenInit(const SigParams& params) override;
    void sigGenUpdate(const ByteBuffer& data) override;
    // The size is checked against the broker's hash, then the digest set there.
    void sigGenUpdate(const Digest& digest) override;
    void getSignature(ByteBuffer& signature) override;
    virtual void setDigest(const ByteBuffer& digest);
    virtual uint32_t getRemoteProviderHandle() { return module_->getRemoteProviderHandle(); }

private:
    CAPIModuleWithBroker* module_;
    int32_t option_ = 0;
    bool started_ = false;
};

class CAPISigVerificationImplWithBroker : public CAPISigVerificationImpl {
public:
    explicit CAPISigVerificationImplWithBroker(const SmartPtr<CAPIModule>& module);
    ~CAPISigVerificationImplWithBroker() override;
    void sigVerInitWithCert(const SigParams& params, const ByteBuffer& certificate, const ByteBuffer& signature) override;
    void sigVerUpdate(const ByteBuffer& data) override;
    bool isSigValid() override;
    void setDigest(const ByteBuffer& digest) override;

private:
    void release();
    int32_t option_ = 0;
    ByteBuffer signature_;
    uint32_t provider_ = 0;   // the broker's verification context
    bool started_ = false;
};

class CAPICertValidationImplWithBrokerEx : public ICertValidation {
public:
    CAPICertValidationImplWithBrokerEx();
    ~CAPICertValidationImplWithBrokerEx() override;
    // The broker holds the settings; the profile itself is not sent.
    void setProfile(SmartPtr<IProfileReader> profile) override;
    CertValidationStatus validateCert(const ByteBuffer& certificate, const DateTime& time) override;
    // Not offered by the broker: InternalFunctionFailedException.
    CertValidationStatus validateCertForSigning(const ByteBuffer& certificate, const DateTime& time,
                                                int32_t hashAlg) override;

private:
    uint32_t id_ = 0;
};

}  // namespace Korvath::Crypto
