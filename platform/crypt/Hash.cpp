/*
 * Implements hash objects and the RSA and DSA signatures made over them. A hash collects data in
 * an OpenSSL context until finish closes it and stores the value; reading the value, signing and
 * verifying all go through finish, after which no more data is accepted. RSA signatures cover a
 * DigestInfo built from the stored value, DSA signatures the value itself. Signatures cross the
 * interface least significant byte first. Digests are fetched once per process, and RSA signing
 * contexts are kept on the provider state for reuse.
 */
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/crypt/Der.h"
#include "platform/crypt/Dss.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/ProvInternal.h"

namespace platform::crypt {
using detail::fail;

namespace detail {

const char* mdNameOf(ALG_ID alg) {
    switch (alg) {
    case CALG_MD5: return "MD5";
    case CALG_SHA1: return "SHA1";
    case CALG_SHA_256: return "SHA2-256";
    case CALG_SHA_384: return "SHA2-384";
    case CALG_SHA_512: return "SHA2-512";
    default: return nullptr;
    }
}

// Covers the same algorithms as mdNameOf, and digestInfo lists them once more; one added in a
// single place could be hashed but not named in an RSA signature.
std::string digestInfoOid(ALG_ID alg) {
    switch (alg) {
    case CALG_MD5: return "1.2.840.113549.2.5";
    case CALG_SHA1: return "1.3.14.3.2.26";
    case CALG_SHA_256: return "2.16.840.1.101.3.4.2.1";
    case CALG_SHA_384: return "2.16.840.1.101.3.4.2.2";
    case CALG_SHA_512: return "2.16.840.1.101.3.4.2.3";
    default: return {};
    }
}

}  // namespace detail

namespace {

// Closing is one-way and repeatable: the first call finalizes the context and caches the value,
// later ones return at once. The early return also protects a value stored by CryptSetHashParam,
// which never came from the context.
bool finish(HashObject& h) {
    if (h.finished) return true;
    Bytes v(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(h.ctx.get(), v.data(), &n) != 1) return false;
    v.resize(n);
    h.value = std::move(v);
    h.finished = true;
    return true;
}

// The parameters are an explicit NULL, 05 00. For SHA-1 the identifier takes 7 bytes and the NULL
// 2, so the result starts with 30 09.
Bytes algorithmIdentifier(ALG_ID alg) { return der::sequence({der::oid(detail::digestInfoOid(alg)), der::tlv(0x05, {})}); }

Bytes digestInfo(const HashObject& h) {
    // The identifiers are constant: encoded once, not from their dotted text at every signature.
    static const std::map<ALG_ID, Bytes> identifiers = [] {
        std::map<ALG_ID, Bytes> byAlg;
        for (ALG_ID alg : {CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512})
            byAlg.emplace(alg, algorithmIdentifier(alg));
        return byAlg;
    }();
    const auto it = identifiers.find(h.alg);
    // With SHA-1 this is 11 bytes of identifier and 22 of octet string, 33 in all, giving 35 with
    // the outer header.
    return der::sequence({it != identifiers.end() ? it->second : algorithmIdentifier(h.alg), der::octetString(h.value)});
}

// The layer's digests, fetched once each: its library context's providers never change.
class FetchedDigests {
public:
    // The context is made first, so that it outlives what was fetched from it.
    FetchedDigests() { ossl::libCtx(); }
    // The map keeps ownership, and an entry is not replaced once filled, so the returned pointer
    // stays valid after the lock is released. A failed fetch leaves the entry null and is tried
    // again at the next call.
    const EVP_MD* find(const char* name) {
        std::lock_guard lock(mutex_);
        ossl::MdPtr& md = byName_[name];
        if (!md) md = ossl::fetchMd(name);
        return md.get();
    }

private:
    std::mutex mutex_;
    std::map<std::string, ossl::MdPtr> byName_;
};

const EVP_MD* fetchedDigest(const char* name) {
    static FetchedDigests digests;
    return digests.find(name);
}

// The handle's ready signing context for the spec when it is for `key`; null otherwise.
ossl::PkeyCtxPtr takeSignContext(ProvState& prov, DWORD spec, const EVP_PKEY* key) {
    std::lock_guard lock(prov.mutex);
    const auto it = prov.signContexts.find(spec);
    if (it == prov.signContexts.end() || EVP_PKEY_CTX_get0_pkey(it->second.get()) != key) return nullptr;
    return std::move(it->second);
}

// Back to the handle while its key is still the one the handle holds for the spec.
void giveBackSignContext(ProvState& prov, DWORD spec, ossl::PkeyCtxPtr ctx) {
    std::lock_guard lock(prov.mutex);
    // The key is looked up afresh, as it may have been replaced while the lock was not held during
    // signing. Handles with verify set hold their keys in ephemeral, the others in kept.
    const EVP_PKEY* held = nullptr;
    if (prov.verify) {
        if (auto it = prov.ephemeral.find(spec); it != prov.ephemeral.end()) held = it->second.get();
    } else if (auto it = prov.kept.find(spec); it != prov.kept.end()) {
        held = it->second.first.get();
    }
    // When the keys differ, ctx is freed on return instead of being stored for a key no longer in
    // use.
    if (held && EVP_PKEY_CTX_get0_pkey(ctx.get()) == held) prov.signContexts[spec] = std::move(ctx);
}

}  // namespace

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY, DWORD flags, HCRYPTHASH* hash) {
    if (hash) *hash = nullptr;
    if (detail::takeFault("CryptCreateHash")) return FALSE_;
    if (!prov || !hash) return fail(ERROR_INVALID_PARAMETER);
    if (flags) return fail(NTE_BAD_FLAGS);
    const char* name = detail::mdNameOf(alg);
    // The algorithm must be known here and also be offered by this handle's provider type.
    if (!name || !prov->state->provider->supports(alg)) return fail(NTE_BAD_ALGID);
    const EVP_MD* md = fetchedDigest(name);
    ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        ERR_clear_error();
        return fail(NTE_BAD_ALGID);
    }
    auto* h = new HashObject;
    // The hash refers to the provider's state, not to the handle; signing later finds its keys
    // through it.
    h->prov = prov->state;
    h->alg = alg;
    h->ctx = std::move(ctx);
    *hash = h;
    return TRUE_;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    if (detail::takeFault("CryptDestroyHash")) return FALSE_;
    if (!hash) return fail(ERROR_INVALID_HANDLE);
    delete hash;
    return TRUE_;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD) {
    if (detail::takeFault("CryptHashData")) return FALSE_;
    if (!hash || (!data && size)) return fail(ERROR_INVALID_PARAMETER);
    // A finalized context cannot take more data, and a value set by the caller has no running
    // digest to extend.
    if (hash->finished) return fail(NTE_BAD_HASH_STATE);
    if (size && EVP_DigestUpdate(hash->ctx.get(), data, size) != 1) return fail(NTE_FAIL);
    return TRUE_;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* size, DWORD) {
    if (detail::takeFault("CryptGetHashParam")) return FALSE_;
    if (!hash || !size) return fail(ERROR_INVALID_PARAMETER);
    auto putDword = [&](DWORD v) { return detail::putBytes(reinterpret_cast<const BYTE*>(&v), 4, data, size); };
    switch (param) {
    case HP_ALGID: return putDword(hash->alg);
    case HP_HASHSIZE:
        // A value set by the caller may have any length, so once finished the stored size counts,
        // not the digest's.
        return putDword(hash->finished ? static_cast<DWORD>(hash->value.size())
                                       : static_cast<DWORD>(EVP_MD_CTX_get_size(hash->ctx.get())));
    case HP_HASHVAL:
        // Asking for the size must not close the hash: the caller may still add data afterwards.
        if (!data) {
            *size = hash->finished ? static_cast<DWORD>(hash->value.size())
                                   : static_cast<DWORD>(EVP_MD_CTX_get_size(hash->ctx.get()));
            return TRUE_;
        }
        // Runs before the buffer size is checked, so a call with too small a buffer also closes
        // the hash. The value is cached, and a second call with a larger buffer still gets it.
        if (!finish(*hash)) return fail(NTE_FAIL);
        return detail::putBytes(hash->value.data(), hash->value.size(), data, size);
    default: return fail(NTE_BAD_TYPE);
    }
}

BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD size, DWORD) {
    if (detail::takeFault("CryptSetHashParam")) return FALSE_;
    if (!hash || (!data && size)) return fail(ERROR_INVALID_PARAMETER);
    if (param != HP_HASHVAL) return fail(NTE_BAD_TYPE);
    // Any length is taken, and a further call replaces the value. Data hashed before is
    // disregarded, since finish no longer consults the context.
    hash->value.assign(data, data + size);
    hash->finished = true;
    return TRUE_;
}

BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, const char16_t*, DWORD, BYTE* signature, DWORD* size) {
    if (detail::takeFault("CryptSignHash")) return FALSE_;
    if (!hash || !size) return fail(ERROR_INVALID_PARAMETER);
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return fail(NTE_BAD_KEY);
    if (!detail::unlockPrivateKey(*hash->prov)) return FALSE_;
    auto key = detail::userKey(*hash->prov, keySpec, nullptr);
    if (!key) return FALSE_;
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type == EVP_PKEY_DSA) {
        // Two 20-byte halves, r and s, whatever the size of p.
        constexpr size_t kDssSigSize = 40;
        if (!signature) {
            *size = kDssSigSize;
            return TRUE_;
        }
        // Size queries and short buffers return before finish, so they leave the hash open and
        // cost no signature.
        if (*size < kDssSigSize) {
            *size = kDssSigSize;
            return fail(ERROR_MORE_DATA);
        }
        if (!finish(*hash)) return fail(NTE_FAIL);
        // DSA signs the bare value without a DigestInfo, and dssSign already returns it in
        // CryptoAPI byte order, so nothing is reversed here.
        const Bytes sig = dssSign(key.get(), hash->value);
        if (sig.empty()) return fail(NTE_BAD_DATA);
        return detail::putBytes(sig.data(), sig.size(), signature, size);
    }
    if (type != EVP_PKEY_RSA) return fail(NTE_BAD_KEY);
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    const size_t sigSize = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    if (!signature) {
        *size = static_cast<DWORD>(sigSize);
        return TRUE_;
    }
    if (*size < sigSize) {
        *size = static_cast<DWORD>(sigSize);
        return fail(ERROR_MORE_DATA);
    }
    if (!finish(*hash)) return fail(NTE_FAIL);
    // PKCS#1 v1.5 type 1 over the DigestInfo, built here so that any value length set by the caller
    // is signed as given.
    const Bytes info = digestInfo(*hash);
    // The context is moved out of the shared state, so the signing below runs without holding the
    // provider's lock.
    ossl::PkeyCtxPtr ctx = takeSignContext(*hash->prov, keySpec, key.get());
    if (!ctx) {
        ctx.reset(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), key.get(), nullptr));
        // No digest is set on the context, so OpenSSL pads the input as given and does not wrap it
        // in a DigestInfo of its own.
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
            ERR_clear_error();
            return fail(NTE_BAD_DATA);
        }
    }
    // Must hold the buffer's capacity on entry; the call replaces it with the length written.
    size_t n = sigSize;
    Bytes out(sigSize);
    const bool signedInfo = EVP_PKEY_sign(ctx.get(), out.data(), &n, info.data(), info.size()) == 1;
    // Done before the result is examined, so a failed signature does not cost the handle its
    // prepared context.
    giveBackSignContext(*hash->prov, keySpec, std::move(ctx));
    if (!signedInfo) {
        ERR_clear_error();
        return fail(NTE_BAD_DATA);
    }
    out.resize(n);
    // OpenSSL writes the most significant byte first, CryptoAPI callers expect the reverse.
    std::reverse(out.begin(), out.end());
    return detail::putBytes(out.data(), out.size(), signature, size);
}

BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD size, HCRYPTKEY publicKey, const char16_t*,
                           DWORD) {
    if (detail::takeFault("CryptVerifySignature")) return FALSE_;
    if (!hash || !signature || !publicKey) return fail(ERROR_INVALID_PARAMETER);
    if (!publicKey->pkey) return fail(NTE_BAD_KEY);
    const int type = EVP_PKEY_get_base_id(publicKey->pkey.get());
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA) return fail(NTE_BAD_KEY);
    // Verifying closes the hash just as signing does, even when the signature turns out not to
    // match.
    if (!finish(*hash)) return fail(NTE_FAIL);
    if (type == EVP_PKEY_DSA)
        return dssVerify(publicKey->pkey.get(), hash->value, signature, size) ? TRUE_ : fail(NTE_BAD_SIGNATURE);
    // Reversed in a copy, because the caller's buffer is const.
    Bytes sig(signature, signature + size);
    std::reverse(sig.begin(), sig.end());
    const Bytes info = digestInfo(*hash);
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), publicKey->pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        ERR_clear_error();
        return fail(NTE_FAIL);
    }
    // 0 means a mismatch and a negative result an error; both are reported as a bad signature. The
    // queue is cleared either way, so that no entry is mistaken for the failure of a later call.
    const int r = EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), info.data(), info.size());
    ERR_clear_error();
    return r == 1 ? TRUE_ : fail(NTE_BAD_SIGNATURE);
}

}  // namespace platform::crypt
