#pragma once
// Public-key information records and OpenSSL keys.
#include "platform/crypt/Ossl.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

Bytes publicKeyInfoDer(const CERT_PUBLIC_KEY_INFO& info);
ossl::PkeyPtr pkeyFromPublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info);
// The record of a key's public half (RSA: rsaEncryption with NULL parameters).
CERT_PUBLIC_KEY_INFO publicKeyInfoOf(EVP_PKEY* key);

}  // namespace platform::crypt
