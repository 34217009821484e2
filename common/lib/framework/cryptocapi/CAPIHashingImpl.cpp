#include "common/lib/framework/cryptocapi/CAPIHashingImpl.h"

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

void CAPIHashingImpl::hashInit(int32_t hashAlg) {
    const pc::ALG_ID id = CAPIMisc::hashAlgToCAPIAlgId(hashAlg);
    if (!module_->isAlgSupported(id))
        throw UnsupportedAlgException(u"algId", static_cast<int32_t>(id), u"CAPI", u"CAPIHashingImpl::hashInit",
                                      KORVATH_CRYPTO_WHERE);
    hash_.init(module_->getProviderHandle(), id, nullptr, 0);
}

void CAPIHashingImpl::hashUpdate(const ByteBuffer& data) {
    if (!hash_.get()) throw UninitializedException(u"m_hash", u"CAPI", u"CAPIHashingImpl::hashUpdate", KORVATH_CRYPTO_WHERE);
    if (!pc::CryptHashData(hash_.get(), data.data(), static_cast<platform::DWORD>(data.size()), 0))
        KORVATH_CAPI_FAIL("CryptHashData", "CAPIHashingImpl::hashUpdate");
}

ByteBuffer CAPIHashingImpl::getDigest() {
    if (!hash_.get()) throw UninitializedException(u"m_hash", u"CAPI", u"CAPIHashingImpl::getDigest", KORVATH_CRYPTO_WHERE);
    uint8_t value[64];
    platform::DWORD size = sizeof value;
    if (!pc::CryptGetHashParam(hash_.get(), pc::HP_HASHVAL, value, &size, 0))
        KORVATH_CAPI_FAIL("CryptGetHashParam", "CAPIHashingImpl::getDigest");
    return ByteBuffer(value, static_cast<int>(size));
}

}  // namespace Korvath::Crypto
