#pragma once
// Certificate validation by a CAM server: one TCP connection per validation, connected on a worker
// thread within the time-out, then the request and the reply's status word.
#include <cstdint>
#include <mutex>

#include "common/lib/framework/crypto/CryptoInterfaces.h"

namespace Korvath::Crypto {

class CAMModule;

class CAMCertValidationImpl : public ICertValidation {
public:
    explicit CAMCertValidationImpl(const WeakPtr<CAMModule>& module);
    // "Cryptography/Provider/CAM/Timeout" in milliseconds, default 15000.
    void setProfile(SmartPtr<IProfileReader> profile) override;
    CertValidationStatus validateCert(const ByteBuffer& certificate, const DateTime& time) override;
    CertValidationStatus validateCertForSigning(const ByteBuffer& certificate, const DateTime& time,
                                                int32_t hashAlg) override;
    int64_t timeoutTicks() const { return timeout_; }

private:
    WeakPtr<CAMModule> module_;
    uint32_t address_ = 0;   // network byte order
    int64_t timeout_;        // 100-ns units; 15000 ms until setProfile says otherwise
    std::mutex lock_;        // one validation at a time
};

}  // namespace Korvath::Crypto
