#pragma once
// HMAC (RFC 2104) over a module's hashing service, with the block size of the hash algorithm.
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "platform/crypt/SecretBytes.h"

namespace Korvath::Crypto {

class HMACImpl : public IHMAC {
public:
    explicit HMACImpl(const WeakPtr<ICryptoServiceProvider>& module);
    void hmacInit(int32_t hashAlg, const ByteBuffer& key) override;
    void hmacUpdate(const ByteBuffer& data) override;
    ByteBuffer getHMAC() override;

private:
    // The key XORed with `value`, as a buffer for the hashing service; the caller wipes it.
    ByteBuffer pad(uint8_t value) const;

    bool initialised_ = false;
    platform::crypt::SecretBytes key_;
    SmartPtr<IHashing> hasher_;
    int32_t hashAlg_ = 0;
};

}  // namespace Korvath::Crypto
