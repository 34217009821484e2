#pragma once
// DSA in CryptoAPI's forms: DSS key blobs (a BLOBHEADER with CALG_DSS_SIGN, "DSS1"/"DSS2", the bit
// length, p, q (20 bytes), g, then y or x (20 bytes), and a DSSSEED; integers least significant
// byte first) and 40-byte signatures r || s, each 20 bytes least significant byte first.
#include <optional>

#include "platform/crypt/Ossl.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

bool isDssBlob(const BYTE* blob, size_t size);
// PUBLICKEYBLOB or PRIVATEKEYBLOB (which needs the private half); empty when the key is not DSA
// or its q is not 160 bits.
Bytes dssBlobOf(EVP_PKEY* key, BYTE blobType);
// Null with *error set (NTE_BAD_LEN, NTE_BAD_TYPE, NTE_BAD_VER, NTE_BAD_DATA) when malformed.
ossl::PkeyPtr pkeyFromDssBlob(const BYTE* blob, size_t size, BLOBHEADER* header, DWORD* error);

// Signs a hash value; empty on failure.
Bytes dssSign(EVP_PKEY* key, const Bytes& hashValue);
// True when the 40-byte signature matches.
bool dssVerify(EVP_PKEY* key, const Bytes& hashValue, const BYTE* signature, size_t size);

}  // namespace platform::crypt
