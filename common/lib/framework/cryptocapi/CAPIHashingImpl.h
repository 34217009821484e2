#pragma once
// Hashing (service 1) on the module's provider.
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPIHashingImpl : public IHashing {
public:
    explicit CAPIHashingImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    // 0/1 SHA-1, 2 MD5, 5 SHA-256, 6 SHA-384, 7 SHA-512; others, or one the provider lacks:
    // UnsupportedAlgException.
    void hashInit(int32_t hashAlg) override;
    void hashUpdate(const ByteBuffer& data) override;
    ByteBuffer getDigest() override;

private:
    SmartPtr<CAPIModule> module_;
    CryptHash hash_;
};

}  // namespace Korvath::Crypto
