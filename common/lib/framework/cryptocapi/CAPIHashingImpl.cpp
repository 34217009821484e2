/*
 * Computes digests with a hash object on the module's provider: hashInit maps the algorithm number
 * and sets up hash_, hashUpdate feeds it and getDigest reads its value. hashInit has to come
 * first, as the other two work on hash_.
 */
#include "common/lib/framework/cryptocapi/CAPIHashingImpl.h"

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

void CAPIHashingImpl::hashInit(int32_t hashAlg) {
    const pc::ALG_ID id = CAPIMisc::hashAlgToCAPIAlgId(hashAlg);
    // Checked before hash_ is touched, so a refused algorithm leaves it as it was.
    if (!module_->isAlgSupported(id))
        throw UnsupportedAlgException(u"algId", static_cast<int32_t>(id), u"CAPI", u"CAPIHashingImpl::hashInit",
                                      KORVATH_CRYPTO_WHERE);
    hash_.init(module_->getProviderHandle(), id, nullptr, 0);
}

void CAPIHashingImpl::hashUpdate(const ByteBuffer& data) { hashBytes(hash_, data, "CAPIHashingImpl::hashUpdate"); }

ByteBuffer CAPIHashingImpl::getDigest() { return hashValue(hash_, "CAPIHashingImpl::getDigest"); }

}  // namespace Korvath::Crypto
