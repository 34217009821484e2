/*
 * Signs data with the module's private key through a CryptoAPI hash object. sigGenInit opens the
 * hash, then either raw data is hashed piece by piece or a finished digest is put in its place,
 * and getSignature signs the result and releases the hash. The signed-message generator reads the
 * bare hash value instead.
 */
#include "common/lib/framework/cryptocapi/CAPISigGenerationImpl.h"

#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/SigningErrors.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

// The caller passes in the support test because the provider differs: signing asks the module,
// verification asks the context it opened for the certificate's key.
pc::ALG_ID supportedHashAlg(int32_t hashAlg, const std::function<bool(pc::ALG_ID)>& isSupported, const char* function) {
    const pc::ALG_ID id = CAPIMisc::hashAlgToCAPIAlgId(hashAlg);
    if (!isSupported(id)) throw UnsupportedAlgException(u"alg", hashAlg, u"CAPI", String(function), KORVATH_CRYPTO_WHERE);
    return id;
}

void CAPISigGenerationImpl::sigGenInit(const SigParams& params) {
    option_ = params.option;
    const pc::ALG_ID id = supportedHashAlg(
        params.hashAlg, [this](pc::ALG_ID a) { return module_->isAlgSupported(a); }, "CAPISigGenerationImpl::sigGenInit");
    hash_.init(module_->getProviderHandle(), id, nullptr, 0);
}

void CAPISigGenerationImpl::sigGenUpdate(const ByteBuffer& data) {
    hashBytes(hash_, data, "CAPISigGenerationImpl::sigGenUpdate");
}

void CAPISigGenerationImpl::sigGenUpdate(const Digest& digest) {
    if (!hash_.get()) throw UninitializedException(u"m_hash", u"CAPI", u"CAPISigGenerationImpl::sigGenUpdate", KORVATH_CRYPTO_WHERE);
    platform::DWORD hashSize = 0;
    platform::DWORD n = sizeof hashSize;
    if (!pc::CryptGetHashParam(hash_.get(), pc::HP_HASHSIZE, reinterpret_cast<platform::BYTE*>(&hashSize), &n, 0))
        KORVATH_CAPI_FAIL("CryptGetHashParam", "CAPISigGenerationImpl::sigGenUpdate");
    // HP_HASHSIZE is in bytes: with a SHA-1 hash a 20-byte digest passes, while a 32-byte one
    // throws before the hash is changed.
    if (hashSize != static_cast<platform::DWORD>(digest.bytes.size()))
        throw InvalidArgumentException(u"wrong hash size", u"CAPI", u"CAPISigGenerationImpl::sigGenUpdate", KORVATH_CRYPTO_WHERE);
    if (!pc::CryptSetHashParam(hash_.get(), pc::HP_HASHVAL, digest.bytes.data(), hashSize, 0))
        KORVATH_CAPI_FAIL("CryptSetHashParam", "CAPISigGenerationImpl::sigGenUpdate");
}

void CAPISigGenerationImpl::getSignature(ByteBuffer& signature) {
    if (!hash_.get()) throw UninitializedException(u"m_hash", u"CAPI", u"CAPISigGenerationImpl::getSignature", KORVATH_CRYPTO_WHERE);
    const platform::DWORD spec = static_cast<platform::DWORD>(module_->getKeySpec());
    platform::DWORD size = 0;
    const char* fn = "CAPISigGenerationImpl::getSignature";
    // With a null buffer the call only reports the size needed; the second call signs and sets
    // size to the bytes written.
    if (!pc::CryptSignHashW(hash_.get(), spec, nullptr, 0, nullptr, &size))
        KORVATH_SIGNING_FAIL(platform::GetLastError(), "CryptSignHash(size)", fn);
    ByteBuffer out(static_cast<int>(size), 0);
    if (!pc::CryptSignHashW(hash_.get(), spec, nullptr, 0, out.data(), &size))
        KORVATH_SIGNING_FAIL(platform::GetLastError(), "CryptSignHash", fn);
    out.resize(static_cast<int>(size));
    // CryptoAPI returns the least significant byte first, so 01 02 03 becomes 03 02 01 unless the
    // option bit is set.
    if (!(option_ & kSigOptionCapiByteOrder) && size) std::reverse(out.data(), out.data() + size);
    hash_.uninit();
    signature = out;
}

// The qualified name reaches the namespace function; unqualified, lookup would stop at this
// member.
ByteBuffer CAPISigGenerationImpl::hashValue(const char* function) { return Korvath::Crypto::hashValue(hash_, function); }

}  // namespace Korvath::Crypto
