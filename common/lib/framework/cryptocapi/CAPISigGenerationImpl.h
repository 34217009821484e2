#pragma once
// Signature generation (service 2) with the module's key.
#include <functional>

#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPISigGenerationImpl : public ISigGeneration {
public:
    explicit CAPISigGenerationImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    // A hash algorithm the provider lacks: UnsupportedAlgException (never a weaker one in its place).
    void sigGenInit(const SigParams& params) override;
    void sigGenUpdate(const ByteBuffer& data) override;
    // Its size must be the algorithm's: InvalidArgumentException "wrong hash size".
    void sigGenUpdate(const Digest& digest) override;
    // Most significant byte first unless the option keeps CryptoAPI's order. Releases the hash.
    // A cancelled PIN: LoginCancelException; a missing key: KeyNotFoundException.
    void getSignature(ByteBuffer& signature) override;

    // The hash value so far (finishes the hash), for the signed-message generator.
    ByteBuffer hashValue(const char* function);

private:
    CryptHash hash_;
    int32_t option_ = 0;
    SmartPtr<CAPIModule> module_;
};

// Maps the hash algorithm for a provider; one it lacks: UnsupportedAlgException.
pc::ALG_ID supportedHashAlg(int32_t hashAlg, const std::function<bool(pc::ALG_ID)>& isSupported, const char* function);

}  // namespace Korvath::Crypto
