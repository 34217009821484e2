/*
 * Draws random bytes from the CryptoAPI provider whose handle the module supplies, and feeds
 * caller seeds to that provider through the same CryptGenRandom call.
 */
#include "common/lib/framework/cryptocapi/CAPISecureRandomImpl.h"

#include <openssl/crypto.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

void CAPISecureRandomImpl::randSeed(const ByteBuffer& seed) {
    if (seed.is_empty()) return;
    // CryptGenRandom reads the buffer as extra seed and then overwrites it with random output, so
    // it works on a copy that is wiped afterwards and the caller's seed stays as it was.
    ByteBuffer copy(seed.data(), seed.size());
    const bool ok = pc::CryptGenRandom(module_->getProviderHandle(), static_cast<platform::DWORD>(copy.size()), copy.data());
    OPENSSL_cleanse(copy.data(), static_cast<size_t>(copy.size()));
    if (!ok) KORVATH_CAPI_FAIL("CryptGenRandom", "CAPISecureRandomImpl::randSeed");
}

ByteBuffer CAPISecureRandomImpl::getRandData(int32_t length) {
    if (length == 0) return ByteBuffer();
    if (length < 0)
        throw InvalidArgumentException(u"length", u"CAPI", u"CAPISecureRandomImpl::getRandData", KORVATH_CRYPTO_WHERE);
    ByteBuffer out(length, 0);
    if (!pc::CryptGenRandom(module_->getProviderHandle(), static_cast<platform::DWORD>(length), out.data()))
        KORVATH_CAPI_FAIL("CryptGenRandom", "CAPISecureRandomImpl::getRandData");
    return out;
}

}  // namespace Korvath::Crypto
