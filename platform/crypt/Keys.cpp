/*
 * Generates, loads, stores, imports and exports key pairs behind CryptoAPI key handles, with
 * OpenSSL doing the arithmetic. A new private key goes through storeUserKey before its handle is
 * made, and userKey later finds it again, in the provider state's maps or in the container folder.
 * Handles and maps share one EVP_PKEY by reference count, and the state's mutex guards the maps.
 * Session keys and simple blobs are passed on to the symmetric-key functions.
 */
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>

#include "platform/base/LastError.h"
#include "platform/crypt/Dss.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/KeyBlob.h"
#include "platform/crypt/KeyContainers.h"
#include "platform/crypt/KeyInfo.h"
#include "platform/crypt/Pkcs8Decoder.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/ProvInternal.h"
#include "platform/crypt/Symmetric.h"

namespace platform::crypt {
using detail::fail;

namespace {
// Takes the key over from its unique owner, so that a handle and the provider's maps can hold the
// same EVP_PKEY and the last one to go frees it.
std::shared_ptr<EVP_PKEY> share(ossl::PkeyPtr p) { return std::shared_ptr<EVP_PKEY>(p.release(), EVP_PKEY_free); }

// Returns an empty buffer on failure. The first encoding call only measures, the second writes,
// and a second length that differs from the first counts as failure.
SecretBytes toPkcs8(EVP_PKEY* key) {
    ossl::P8InfoPtr p8(EVP_PKEY2PKCS8(key));
    const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr) : 0;
    if (n <= 0) return {};
    SecretBytes der(static_cast<size_t>(n));
    // The encoder advances the pointer it is given, so it gets a copy and not the buffer's own
    // start.
    unsigned char* p = der.data();
    if (i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p) != n) return {};
    return der;
}

ossl::PkeyPtr fromPkcs8(const SecretBytes& der) { return decodePkcs8(der.data(), der.size()); }

// Accepts both key specs and algorithm ids. Zero means neither kind matched: CryptGenKey refuses
// it, while importKeyPair falls back to AT_KEYEXCHANGE.
DWORD specOfAlg(ALG_ID alg) {
    switch (alg) {
    case AT_KEYEXCHANGE: case CALG_RSA_KEYX: return AT_KEYEXCHANGE;
    case AT_SIGNATURE: case CALG_RSA_SIGN: case CALG_DSS_SIGN: return AT_SIGNATURE;
    default: return 0;
    }
}

// The caller owns the returned object, which CryptDestroyKey deletes. A DSA key gets CALG_DSS_SIGN
// whatever the spec; an RSA key follows the spec, and spec 0, used for public keys, gives
// CALG_RSA_KEYX.
HCRYPTKEY newAsymKey(std::shared_ptr<ProvState> prov, DWORD spec, std::shared_ptr<EVP_PKEY> pkey, bool exportable,
                     bool hasPrivate) {
    auto* k = new KeyObject;
    k->prov = std::move(prov);
    k->spec = spec;
    // Has to be read before pkey is moved into the object below, since the parameter is empty
    // after that.
    const bool dsa = EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_DSA;
    k->alg = dsa ? CALG_DSS_SIGN : (spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX);
    k->pkey = std::move(pkey);
    k->exportable = exportable;
    k->hasPrivate = hasPrivate;
    return k;
}
// A private blob's key goes into the container under the spec its algorithm implies; a public
// one becomes a key of the handle only.
BOOL importKeyPair(HCRYPTPROV prov, const BLOBHEADER& header, std::shared_ptr<EVP_PKEY> pkey, bool exportable,
                   HCRYPTKEY* key) {
    const DWORD spec = specOfAlg(header.aiKeyAlg) == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;
    if (header.bType == PRIVATEKEYBLOB) {
        // Storing comes first, so a failed store returns with the caller's handle still null.
        if (!detail::storeUserKey(*prov->state, spec, pkey, exportable)) return FALSE_;
        *key = newAsymKey(prov->state, spec, pkey, exportable, true);
    } else {
        *key = newAsymKey(prov->state, 0, pkey, true, false);
        (*key)->alg = header.aiKeyAlg;
    }
    return TRUE_;
}
}  // namespace

namespace detail {

// On failure returns null with the last error set and leaves exportable untouched. The exportable
// pointer may be null when the caller has no use for the flag.
std::shared_ptr<EVP_PKEY> userKey(ProvState& prov, DWORD spec, bool* exportable) {
    // With verify set, keys live only in the ephemeral maps and the container folder is not read.
    if (prov.verify) {
        std::lock_guard lock(prov.mutex);
        auto it = prov.ephemeral.find(spec);
        if (it == prov.ephemeral.end()) { fail(NTE_NO_KEY); return nullptr; }
        if (exportable) *exportable = prov.ephemeralExportable[spec];
        return it->second;
    }
    {
        // This block ends the lock before the container is read, so other users of the state don't
        // wait on file access. The lock is taken again below to fill the cache.
        std::lock_guard lock(prov.mutex);
        if (auto it = prov.kept.find(spec); it != prov.kept.end()) {
            if (exportable) *exportable = it->second.second;
            return it->second.first;
        }
    }
    auto content = loadContainer(prov.folder);
    if (!content) { fail(NTE_BAD_KEYSET); return nullptr; }
    // A readable container without this spec gives NTE_NO_KEY, while an unreadable container or
    // key file gives NTE_BAD_KEYSET, so callers can tell absence from damage.
    if (!content->exportable.count(spec)) { fail(NTE_NO_KEY); return nullptr; }
    // The container's meta just read says which keys it has: the key file is all that is left to read.
    auto stored = loadContainerKey(prov.folder, *content, spec);
    auto key = stored ? fromPkcs8(stored->pkcs8) : nullptr;
    // A failed decode can leave entries in OpenSSL's error queue for this thread, where a later
    // call could mistake them for its own.
    ERR_clear_error();
    if (!key) { fail(NTE_BAD_KEYSET); return nullptr; }
    if (exportable) *exportable = stored->exportable;
    std::shared_ptr<EVP_PKEY> shared = share(std::move(key));
    std::lock_guard lock(prov.mutex);
    prov.kept[spec] = {shared, stored->exportable};
    return shared;
}

// Replaces the key held under the spec, if there is one. On failure it returns false with the last
// error set.
bool storeUserKey(ProvState& prov, DWORD spec, std::shared_ptr<EVP_PKEY> key, bool exportable) {
    if (prov.verify) {
        std::lock_guard lock(prov.mutex);
        prov.ephemeral[spec] = std::move(key);
        prov.signContexts.erase(spec);
        prov.ephemeralExportable[spec] = exportable;
        return true;
    }
    // The container is written before the cache changes, so if encoding or saving fails, kept
    // still holds the former key.
    SecretBytes p8 = toPkcs8(key.get());
    if (p8.empty()) { fail(NTE_BAD_KEY); return false; }
    if (!saveContainerKey(prov.folder, spec, StoredKey{std::move(p8), exportable})) { fail(NTE_BAD_KEYSET); return false; }
    std::lock_guard lock(prov.mutex);
    prov.kept[spec] = {std::move(key), exportable};
    prov.signContexts.erase(spec);   // the replaced key goes now, not with the handle
    return true;
}

}  // namespace detail

BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID alg, DWORD flags, HCRYPTKEY* key) {
    if (key) *key = nullptr;
    if (detail::takeFault("CryptGenKey")) return FALSE_;
    if (!prov || !key) return fail(ERROR_INVALID_PARAMETER);
    ProvState& s = *prov->state;
    // The upper 16 bits of flags carry the key size: 0x08000000 >> 16 is 0x0800, which is 2048
    // bits.
    DWORD bits = flags >> 16;
    const bool exportable = (flags & CRYPT_EXPORTABLE) != 0;
    // Leaves before the defaults below, so a session key request passes its size on unchanged,
    // zero included.
    if (isSymmetricAlg(alg)) return detail::generateSessionKey(prov->state, alg, bits, exportable, key);
    const DWORD spec = specOfAlg(alg);
    if (!spec) return fail(NTE_BAD_ALGID);
    const bool dsa = s.provider->type == PROV_DSS;
    // On a PROV_DSS provider only requests whose spec is AT_SIGNATURE get through; on other types
    // only CALG_DSS_SIGN is refused. AT_SIGNATURE therefore makes a DSA key on the first and an
    // RSA key on the others.
    if (dsa != (alg == CALG_DSS_SIGN || (s.provider->type == PROV_DSS && spec == AT_SIGNATURE))) return fail(NTE_BAD_ALGID);
    if (dsa && spec != AT_SIGNATURE) return fail(NTE_BAD_ALGID);
    if (bits == 0) bits = dsa ? 1024 : 2048;
    // Checked after the default is filled in, so a size of 0 passes but an explicit 256 fails.
    if (bits < 384 || bits > 16384) return fail(NTE_BAD_FLAGS);
    EVP_PKEY* raw = nullptr;
    if (dsa) {
        // DSA takes two steps: domain parameters first, then a key made from them. Sizes under
        // 1024, such as 512, select the fips186_2 scheme in both steps.
        ossl::PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(ossl::libCtx(), "DSA", nullptr));
        EVP_PKEY* params = nullptr;
        if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), static_cast<int>(bits)) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) != 1 ||
            (bits < 1024 && EVP_PKEY_CTX_set_dsa_paramgen_type(pctx.get(), "fips186_2") != 1) ||
            EVP_PKEY_paramgen(pctx.get(), &params) != 1) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
        // Frees the parameters on each way out. It is declared before kctx, so the context that
        // uses them is destroyed first.
        ossl::PkeyPtr paramOwner(params);
        ossl::PkeyCtxPtr kctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), params, nullptr));
        // The key step checks the parameters again, by the FIPS 186-4 rules unless told otherwise.
        if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 ||
            (bits < 1024 && EVP_PKEY_CTX_set_dsa_paramgen_type(kctx.get(), "fips186_2") != 1) ||
            EVP_PKEY_keygen(kctx.get(), &raw) != 1) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
    } else {
        ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(ossl::libCtx(), "RSA", nullptr));
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
            EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
    }
    // Both branches return on failure, so raw holds a finished key here.
    auto pkey = share(ossl::PkeyPtr(raw));
    if (!detail::storeUserKey(s, spec, pkey, exportable)) return FALSE_;
    *key = newAsymKey(prov->state, spec, pkey, exportable, true);
    return TRUE_;
}

BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
    if (key) *key = nullptr;
    if (detail::takeFault("CryptGetUserKey")) return FALSE_;
    if (!prov || !key) return fail(ERROR_INVALID_PARAMETER);
    // Unlike CryptGenKey, this takes only the two key specs; an algorithm id such as CALG_RSA_KEYX
    // is not mapped to one.
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return fail(NTE_BAD_KEY);
    bool exportable = false;
    auto pkey = detail::userKey(*prov->state, keySpec, &exportable);
    if (!pkey) return FALSE_;
    *key = newAsymKey(prov->state, keySpec, pkey, exportable, true);
    return TRUE_;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    if (detail::takeFault("CryptDestroyKey")) return FALSE_;
    if (!key) return fail(ERROR_INVALID_HANDLE);
    // Drops only this handle's reference. A key pair still held in the provider's maps stays
    // available to CryptGetUserKey.
    delete key;
    return TRUE_;
}

BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD, BYTE* data, DWORD* size) {
    if (detail::takeFault("CryptExportKey")) return FALSE_;
    if (!key || !size) return fail(ERROR_INVALID_PARAMETER);
    // Must come before the pkey check, because a session key has no pkey.
    if (blobType == SIMPLEBLOB) return detail::exportSimpleBlob(*key, exchangeKey, data, size);
    if (!key->pkey) return fail(NTE_BAD_KEY);
    if (blobType != PUBLICKEYBLOB && blobType != PRIVATEKEYBLOB) return fail(NTE_BAD_TYPE);
    // Both conditions matter: an imported public key is marked exportable but has no private half.
    if (blobType == PRIVATEKEYBLOB && (!key->hasPrivate || !key->exportable)) return fail(NTE_BAD_KEY_STATE);
    Bytes blob = EVP_PKEY_get_base_id(key->pkey.get()) == EVP_PKEY_DSA
                     ? dssBlobOf(key->pkey.get(), static_cast<BYTE>(blobType))
                     : keyBlobOf(key->pkey.get(), static_cast<BYTE>(blobType), key->alg);
    if (blob.empty()) return fail(NTE_BAD_KEY);
    const BOOL ok = detail::putBytes(blob.data(), blob.size(), data, size);
    // The blob may hold private key parts, so this runs whether or not putBytes succeeded; that is
    // why the result is saved first.
    cleanse(blob);
    return ok;
}

BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD size, HCRYPTKEY exchangeKey, DWORD flags, HCRYPTKEY* key) {
    if (key) *key = nullptr;
    if (detail::takeFault("CryptImportKey")) return FALSE_;
    if (!prov || !data || !key) return fail(ERROR_INVALID_PARAMETER);
    // The first byte is the blob type. The size test keeps an empty buffer from being read.
    if (size >= 1 && data[0] == SIMPLEBLOB) return detail::importSimpleBlob(prov->state, data, size, exchangeKey, flags, key);
    BLOBHEADER header;
    DWORD error = 0;
    // DSS blobs are picked out first, because whatever is left goes to the RSA decoder.
    if (isDssBlob(data, size)) {
        auto dss = pkeyFromDssBlob(data, size, &header, &error);
        if (!dss) return fail(error);
        return importKeyPair(prov, header, share(std::move(dss)), (flags & CRYPT_EXPORTABLE) != 0, key);
    }
    auto parts = decodeRsaBlob(data, size, &header, &error);
    if (!parts) return fail(error);
    auto pkey = pkeyFromRsaComponents(*parts);
    // The blob decoded, but its numbers did not make a key; layout errors were already reported
    // with the decoder's own code.
    if (!pkey) return fail(NTE_BAD_DATA);
    return importKeyPair(prov, header, share(std::move(pkey)), (flags & CRYPT_EXPORTABLE) != 0, key);
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV prov, DWORD, const CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key) {
    if (key) *key = nullptr;
    if (detail::takeFault("CryptImportPublicKeyInfo")) return FALSE_;
    if (!prov || !info || !key) return fail(ERROR_INVALID_PARAMETER);
    auto pkey = pkeyFromPublicKeyInfo(*info);
    if (!pkey) return fail(CRYPT_E_ASN1_BADTAG);
    const int id = EVP_PKEY_get_base_id(pkey.get());
    // The record may describe a kind of key that OpenSSL can parse but these handles don't
    // support, such as an EC key.
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_DSA) return fail(NTE_BAD_ALGID);
    *key = newAsymKey(prov->state, 0, share(std::move(pkey)), true, false);
    if (id == EVP_PKEY_RSA) (*key)->alg = CALG_RSA_KEYX;
    return TRUE_;
}

BOOL CryptExportPublicKeyInfoEx(HCRYPTPROV prov, DWORD keySpec, DWORD, const char* oid, DWORD, void*,
                                CERT_PUBLIC_KEY_INFO* info) {
    if (detail::takeFault("CryptExportPublicKeyInfoEx")) return FALSE_;
    if (!prov || !info) return fail(ERROR_INVALID_PARAMETER);
    auto pkey = detail::userKey(*prov->state, keySpec, nullptr);
    if (!pkey) return FALSE_;
    *info = publicKeyInfoOf(pkey.get());
    // Replaces only the algorithm identifier; the parameters and key bits stay as derived from the
    // key.
    if (oid && *oid) info->algorithm.oid = oid;
    return TRUE_;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD) {
    if (detail::takeFault("CryptGetKeyParam")) return FALSE_;
    if (!key || !size) return fail(ERROR_INVALID_PARAMETER);
    auto putDword = [&](DWORD v) { return detail::putBytes(reinterpret_cast<const BYTE*>(&v), 4, data, size); };
    // A pkey marks a key pair; handles without one are session keys and are answered by the last
    // line.
    if (key->pkey) {
        const DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(key->pkey.get()));
        switch (param) {
        // Both parameters report the key size in bits, so a 2048-bit RSA key answers 2048 to
        // either.
        case KP_BLOCKLEN:
        case KP_KEYLEN: return putDword(bits);
        case KP_ALGID: return putDword(key->alg);
        case KP_PERMISSIONS:
            return putDword(CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC |
                            (key->exportable ? CRYPT_EXPORT : 0));
        default: return fail(NTE_BAD_TYPE);
        }
    }
    return detail::getSymmetricKeyParam(*key, param, data, size);
}

}  // namespace platform::crypt
