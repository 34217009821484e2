#pragma once
// HMAC (RFC 2104) over a module's hashing service, with the block size of the hash algorithm.
#include "common/lib/framework/crypto/CryptoInterfaces.h"

namespace Korvath::Crypto {

class HMACImpl : public IHMAC {
public:
    explicit HMACImpl(const WeakPtr<ICryptoServiceProvider>& module);
    ~HMACImpl() override;
    void hmacInit(int32_t hashAlg, const ByteBuffer& key) override;
    void hmacUpdate(const ByteBuffer& data) override;
    ByteBuffer getHMAC() override;

private:
    ByteBuffer pad(uint8_t value) const;

    bool initialised_ = false;
    ByteBuffer key_;
    SmartPtr<IHashing> hasher_;
    int32_t hashAlg_ = 0;
};

}  // namespace Korvath::Crypto
