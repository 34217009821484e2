#include "common/lib/framework/crypto/HMACImpl.h"

#include <openssl/crypto.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"

namespace Korvath::Crypto {

namespace {
// SHA-384 and SHA-512 work on 128-byte blocks (RFC 4231); the others on 64.
int blockSize(int32_t hashAlg) { return hashAlg == kSha384 || hashAlg == kSha512 ? 128 : 64; }

void wipe(ByteBuffer& b) {
    if (!b.is_empty()) OPENSSL_cleanse(b.data(), static_cast<size_t>(b.size()));
}
}  // namespace

HMACImpl::HMACImpl(const WeakPtr<ICryptoServiceProvider>& module) {
    SmartPtr<ICryptoServiceProvider> strong(module);
    hasher_ = SmartPtr<IHashing>::dynamic_from(strong->getService(kHashing));
}

HMACImpl::~HMACImpl() { wipe(key_); }

ByteBuffer HMACImpl::pad(uint8_t value) const {
    ByteBuffer out(blockSize(hashAlg_), 0);
    for (int i = 0; i < key_.size(); ++i) *out[i] = key_.data()[i];
    for (int i = 0; i < out.size(); ++i) *out[i] ^= value;
    return out;
}

void HMACImpl::hmacInit(int32_t hashAlg, const ByteBuffer& key) {
    hashAlg_ = hashAlg;
    wipe(key_);
    if (key.size() > blockSize(hashAlg)) {
        hasher_->hashInit(hashAlg);
        hasher_->hashUpdate(key);
        key_ = hasher_->getDigest();
    } else {
        key_ = ByteBuffer(key.data(), key.size());
    }
    ByteBuffer inner = pad(0x36);
    hasher_->hashInit(hashAlg);
    hasher_->hashUpdate(inner);
    wipe(inner);
    initialised_ = true;
}

void HMACImpl::hmacUpdate(const ByteBuffer& data) {
    if (!initialised_) throw UninitializedException(u"m_hasher", u"generic", u"HMACImpl::hmacUpdate", KORVATH_CRYPTO_WHERE);
    hasher_->hashUpdate(data);
}

ByteBuffer HMACImpl::getHMAC() {
    if (!initialised_) throw UninitializedException(u"m_hasher", u"generic", u"HMACImpl::getHMAC", KORVATH_CRYPTO_WHERE);
    ByteBuffer outer = pad(0x5C);
    const ByteBuffer innerDigest = hasher_->getDigest();
    hasher_->hashInit(hashAlg_);
    hasher_->hashUpdate(outer);
    hasher_->hashUpdate(innerDigest);
    wipe(outer);
    initialised_ = false;
    return hasher_->getDigest();
}

}  // namespace Korvath::Crypto
