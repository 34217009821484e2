/*
 * Opens CryptoAPI providers for verification or on a newly made key container, and ties each
 * handle to an owner that releases it.
 */
#include "common/lib/framework/cryptocapi/CapiOwners.h"

#include "common/lib/framework/cryptocapi/CapiHandles.h"

namespace Korvath::Crypto {

ProvPtr acquireVerifyContext(const Korvath::Util::String& provider, uint32_t type, const char* function) {
    pc::HCRYPTPROV h = nullptr;
    if (!pc::CryptAcquireContextW(&h, nullptr, provider.is_empty() ? nullptr : provider.c_str(), type,
                                  pc::CRYPT_VERIFYCONTEXT))
        throwCapiFailure("CryptAcquireContext", function, __LINE__);
    return ProvPtr(h);
}

TemporaryContainer::TemporaryContainer(uint32_t providerType, const char* function)
    : name_(makeTemporaryContainerName()), type_(providerType) {
    pc::HCRYPTPROV h = nullptr;
    if (!pc::CryptAcquireContextW(&h, name_.c_str(), nullptr, providerType, pc::CRYPT_NEWKEYSET))
        throwCapiFailure("CryptAcquireContext", function, __LINE__);
    prov_.reset(h);
}

TemporaryContainer::~TemporaryContainer() {
    // The handle is released before the container is deleted by name. CRYPT_DELETEKEYSET gives
    // back no usable handle, so gone needs no release.
    prov_.reset();
    pc::HCRYPTPROV gone = nullptr;
    pc::CryptAcquireContextW(&gone, name_.c_str(), nullptr, type_, pc::CRYPT_DELETEKEYSET);
}

}  // namespace Korvath::Crypto
