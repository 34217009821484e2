#pragma once
// Providers, key containers, keys, hashes and signatures (the advapi32 part of CryptoAPI).
#include "platform/crypt/Types.h"

namespace platform::crypt {

// Container null or empty without CRYPT_VERIFYCONTEXT: the user's default container. Provider null or
// empty: the type's default. Errors: NTE_BAD_KEYSET (no such container), NTE_EXISTS (CRYPT_NEWKEYSET
// on an existing one), NTE_KEYSET_NOT_DEF (unknown provider), NTE_PROV_TYPE_NOT_DEF (unknown type),
// NTE_BAD_FLAGS, SCARD_W_CANCELLED_BY_USER (smart-card PIN prompt cancelled), NTE_SILENT_CONTEXT
// (a PIN needed under CRYPT_SILENT). CRYPT_DELETEKEYSET deletes and returns no handle.
BOOL CryptAcquireContextW(HCRYPTPROV* prov, const char16_t* container, const char16_t* provider, DWORD type,
                          DWORD flags);
BOOL CryptAcquireContextA(HCRYPTPROV* prov, const char* container, const char* provider, DWORD type, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
// PP_ENUMALGS (PROV_ENUMALGS records, CRYPT_FIRST restarts, ERROR_NO_MORE_ITEMS at the end),
// PP_ENUMCONTAINERS, PP_NAME and PP_CONTAINER (ANSI, zero-terminated), PP_PROVTYPE (DWORD).
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* size, DWORD flags);
// Two-call; sizes in bytes, the terminator included.
BOOL CryptGetDefaultProviderW(DWORD type, DWORD* reserved, DWORD flags, char16_t* name, DWORD* sizeBytes);
BOOL CryptGetDefaultProviderA(DWORD type, DWORD* reserved, DWORD flags, char* name, DWORD* sizeBytes);
// Fills buf; the bytes it holds on entry are mixed in.
BOOL CryptGenRandom(HCRYPTPROV prov, DWORD size, BYTE* buf);

// ---- keys ----
// RSA (AT_KEYEXCHANGE, AT_SIGNATURE, CALG_RSA_KEYX, CALG_RSA_SIGN; bits in the upper 16 bits of
// flags, default 2048) and symmetric session keys. Key pairs persist in the container.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID alg, DWORD flags, HCRYPTKEY* key);
// NTE_NO_KEY when the container has no key of that spec.
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// PUBLICKEYBLOB, PRIVATEKEYBLOB (NTE_BAD_KEY_STATE when not exportable), SIMPLEBLOB (with an
// exchange key).
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* size);
// PRIVATEKEYBLOB: stored in the open container under the spec its aiKeyAlg implies (RSA_KEYX 1,
// RSA_SIGN 2); PUBLICKEYBLOB: a public key; SIMPLEBLOB: a session key unwrapped with exchangeKey.
BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD size, HCRYPTKEY exchangeKey, DWORD flags, HCRYPTKEY* key);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV prov, DWORD encoding, const CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key);
// The public half of the container's key of that spec (oid null: rsaEncryption).
BOOL CryptExportPublicKeyInfoEx(HCRYPTPROV prov, DWORD keySpec, DWORD encoding, const char* oid, DWORD flags,
                                void* aux, CERT_PUBLIC_KEY_INFO* info);
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD flags);
// KP_IV: the first block of `data` (NTE_BAD_LEN when `size` is shorter than a block); KP_MODE: a
// DWORD. The caller states the length, so a short buffer is never over-read.
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD size, DWORD flags);

// ---- hashes and signatures ----
// NTE_BAD_ALGID for an algorithm the provider lacks.
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptDestroyHash(HCRYPTHASH hash);
// NTE_BAD_HASH_STATE once the value has been read or set.
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags);
// HP_HASHVAL (finishes the hash; can be read again), HP_HASHSIZE and HP_ALGID (DWORD).
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* size, DWORD flags);
// HP_HASHVAL: the value becomes `data` as given, whatever its length (the caller states the length,
// so a short buffer is never over-read).
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD size, DWORD flags);
// RSASSA-PKCS1-v1_5 over DigestInfo(hash algorithm, value) with the container key of that spec;
// the signature least significant byte first. Two-call.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, const char16_t* description, DWORD flags, BYTE* signature,
                    DWORD* size);
// NTE_BAD_SIGNATURE when the (little-endian) signature does not match.
BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD size, HCRYPTKEY publicKey,
                           const char16_t* description, DWORD flags);
// Key derivation from a hash as CryptoAPI does it (CALG_DES, CALG_3DES, CALG_3DES_112, CALG_RC2;
// key bits in the upper 16 bits of flags).
BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH baseHash, DWORD flags, HCRYPTKEY* key);

// ---- encryption ----
// RSA: PKCS#1 v1.5 or OAEP (CRYPT_OAEP), blocks in CryptoAPI's order (least significant byte first).
// Symmetric: the chosen mode with PKCS#5 padding in the final piece. `size` in: data length; out:
// result length; `capacity` is the buffer size (two-call when data is null).
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size, DWORD capacity);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size);

}  // namespace platform::crypt
