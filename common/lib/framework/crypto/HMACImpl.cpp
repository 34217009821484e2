/*
 * Computes a keyed hash in two passes over one hashing service: the key XORed with 0x36 and then
 * the data, and after that the key XORed with 0x5C and then the first digest. hmacInit feeds the
 * inner pad, hmacUpdate streams data into the same running hash, and getHMAC closes it and runs
 * the outer pass. Each computation needs its own hmacInit, because getHMAC ends the state.
 */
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

ByteBuffer HMACImpl::pad(uint8_t value) const {
    ByteBuffer out(blockSize(hashAlg_), 0);
    uint8_t* p = out.data();
    // The key fits the block because hmacInit has hashed longer ones. With a 20-byte key and a
    // 64-byte block, bytes 20 to 63 stay zero and come out equal to value.
    for (size_t i = 0; i < key_.size(); ++i) p[i] = key_[i];
    for (int i = 0; i < out.size(); ++i) p[i] ^= value;
    return out;
}

void HMACImpl::hmacInit(int32_t hashAlg, const ByteBuffer& key) {
    // Until this init succeeds there is no computation to continue.
    initialised_ = false;
    hashAlg_ = hashAlg;
    platform::crypt::cleanse(key_);
    key_.clear();
    // A key of exactly one block is used as it is; with 64-byte blocks, a 65-byte key is replaced
    // by its digest.
    if (key.size() > blockSize(hashAlg)) {
        hasher_->hashInit(hashAlg);
        hasher_->hashUpdate(key);
        ByteBuffer digest = hasher_->getDigest();
        key_.assign(digest.data(), digest.data() + digest.size());
        wipe(digest);
    } else {
        key_.assign(key.data(), key.data() + key.size());
    }
    ByteBuffer inner = pad(0x36);
    try {
        hasher_->hashInit(hashAlg);
        hasher_->hashUpdate(inner);
    } catch (...) {
        wipe(inner);
        throw;
    }
    wipe(inner);
    initialised_ = true;
}

void HMACImpl::hmacUpdate(const ByteBuffer& data) {
    if (!initialised_) throw UninitializedException(u"m_hasher", u"generic", u"HMACImpl::hmacUpdate", KORVATH_CRYPTO_WHERE);
    hasher_->hashUpdate(data);
}

ByteBuffer HMACImpl::getHMAC() {
    if (!initialised_) throw UninitializedException(u"m_hasher", u"generic", u"HMACImpl::getHMAC", KORVATH_CRYPTO_WHERE);
    initialised_ = false;
    ByteBuffer outer = pad(0x5C);
    try {
        // The inner digest has to be taken before hashInit, which starts the same hasher on the
        // outer pass.
        const ByteBuffer innerDigest = hasher_->getDigest();
        hasher_->hashInit(hashAlg_);
        hasher_->hashUpdate(outer);
        hasher_->hashUpdate(innerDigest);
    } catch (...) {
        wipe(outer);
        throw;
    }
    wipe(outer);
    return hasher_->getDigest();
}

}  // namespace Korvath::Crypto
