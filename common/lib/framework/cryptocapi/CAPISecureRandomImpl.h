#pragma once
// Random bytes (service 8) from the module's provider.
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPISecureRandomImpl : public ISecureRandom {
public:
    explicit CAPISecureRandomImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    // Mixed into the provider's generator; an empty seed does nothing.
    void randSeed(const ByteBuffer& seed) override;
    ByteBuffer getRandData(int32_t length) override;

private:
    SmartPtr<CAPIModule> module_;
};

}  // namespace Korvath::Crypto
