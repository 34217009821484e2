#pragma once
// CryptoAPI key blobs (PUBLICKEYBLOB and PRIVATEKEYBLOB of RSA keys): a BLOBHEADER, an RSAPUBKEY
// ("RSA1"/"RSA2", bit length, public exponent) and the integers least significant byte first.
#include <optional>

#include "platform/crypt/Ossl.h"
#include "platform/crypt/SecretBytes.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

// Integers most significant byte first; the private ones are empty in a public key.
struct RsaComponents {
    DWORD bits = 0;
    DWORD publicExponent = 0;
    Bytes modulus, prime1, prime2, exponent1, exponent2, coefficient, privateExponent;
    bool hasPrivate() const { return !privateExponent.empty(); }

    RsaComponents() = default;
    RsaComponents(const RsaComponents&) = default;
    RsaComponents(RsaComponents&&) = default;
    RsaComponents& operator=(const RsaComponents&) = default;
    RsaComponents& operator=(RsaComponents&&) = default;
    ~RsaComponents() {
        for (Bytes* b : {&prime1, &prime2, &exponent1, &exponent2, &coefficient, &privateExponent}) cleanse(*b);
    }
};

Bytes encodeRsaBlob(const RsaComponents& key, BYTE blobType, ALG_ID keyAlg);
// nullopt with *error set (NTE_BAD_TYPE, NTE_BAD_VER, NTE_BAD_DATA, NTE_BAD_LEN) when malformed.
std::optional<RsaComponents> decodeRsaBlob(const BYTE* blob, size_t size, BLOBHEADER* header, DWORD* error);

std::optional<RsaComponents> rsaComponentsOf(EVP_PKEY* key);
ossl::PkeyPtr pkeyFromRsaComponents(const RsaComponents& key);

// The blob of an OpenSSL RSA key (PRIVATEKEYBLOB needs the private half); empty when not RSA.
Bytes keyBlobOf(EVP_PKEY* key, BYTE blobType, ALG_ID keyAlg);

}  // namespace platform::crypt
