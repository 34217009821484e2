#pragma once
// A reference to one private key: a named container or a raw key blob, described by properties.
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "platform/crypt/SecretBytes.h"

namespace Korvath::Crypto {

class CAPIPrivateInfo : public IPrivateInfo {
public:
    // Properties "private/provname", "private/keytype", "private/provtype", "private/flags",
    // "private/container", read from the first reader that has them.
    CAPIPrivateInfo(SmartPtr<IProfileReader> first, SmartPtr<IProfileReader> second, const ByteBuffer* rawKey);
    int32_t getKind() override { return kCapiModule; }
    SmartPtr<ICryptoServiceProvider> createModule(const ByteBuffer& certificate) override;
    SmartPtr<IProfileReader> getProperties() override { return profile_; }

private:
    bool namedContainer_;
    String providerName_;
    int32_t providerType_ = 0;
    int32_t flags_ = 0;
    platform::crypt::SecretBytes rawKey_;
    String container_;
    int32_t keySpec_ = 0;
    SmartPtr<IProfileReader> profile_;
};

}  // namespace Korvath::Crypto
