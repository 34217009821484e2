#pragma once
// Symmetric session keys (DES, 3DES, RC2, AES) and the RSA block cipher of CryptEncrypt/CryptDecrypt.
#include <memory>

#include "platform/crypt/SecretBytes.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

struct ProvState;
struct KeyObject;

bool isSymmetricAlg(ALG_ID alg);
// Key length in bytes for an algorithm and the bits asked for (0: the provider's default); 0 when
// the combination is refused.
size_t symmetricKeyBytes(ALG_ID alg, DWORD bits, DWORD providerDefaultBits);
// CryptDeriveKey's expansion of a hash value to `keyBytes` bytes (the 0x36/0x5C construction when
// the value is too short), before DES parity is applied.
SecretBytes deriveKeyMaterial(const char* mdName, const SecretBytes& hashValue, size_t keyBytes);

namespace detail {
BOOL generateSessionKey(std::shared_ptr<ProvState> prov, ALG_ID alg, DWORD bits, bool exportable, HCRYPTKEY* key);
BOOL exportSimpleBlob(KeyObject& key, HCRYPTKEY exchangeKey, BYTE* data, DWORD* size);
BOOL importSimpleBlob(std::shared_ptr<ProvState> prov, const BYTE* data, DWORD size, HCRYPTKEY exchangeKey, DWORD flags,
                      HCRYPTKEY* key);
BOOL getSymmetricKeyParam(KeyObject& key, DWORD param, BYTE* data, DWORD* size);
}  // namespace detail

}  // namespace platform::crypt
