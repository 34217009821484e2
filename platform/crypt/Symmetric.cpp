/*
 * Makes symmetric keys, wraps and unwraps them under RSA, and encrypts or decrypts caller buffers
 * in place with OpenSSL. Keys come from random bytes, a hash value or an RSA-wrapped blob, and all
 * three ways end in newSymKey. A key carries its IV, its mode and a running cipher context, which
 * is made when CryptEncrypt or CryptDecrypt first needs it, carries the chaining from call to call
 * and is dropped after a final call or a new IV or mode. Block padding is added and checked here,
 * not by OpenSSL. Keys with a pkey take the RSA path instead, where each call is one whole block.
 */
#include "platform/crypt/Symmetric.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "platform/crypt/Hooks.h"
#include "platform/crypt/KeyBlob.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/ProvInternal.h"

namespace platform::crypt {
using detail::fail;

namespace {

// Also the length of the IV and the unit of padding. Algorithms that aren't listed get 8 as well,
// so the caller must have checked the algorithm first.
size_t blockBytes(ALG_ID alg) {
    switch (alg) {
    case CALG_AES_128: case CALG_AES_192: case CALG_AES_256: return 16;
    default: return 8;
    }
}

// An empty name means that the pair of algorithm and mode isn't supported; CryptSetKeyParam relies
// on that to refuse a mode before storing it.
std::string cipherName(ALG_ID alg, size_t keyBytes, DWORD mode) {
    std::string base;
    switch (alg) {
    case CALG_DES: base = "DES"; break;
    case CALG_3DES: base = "DES-EDE3"; break;
    case CALG_3DES_112: base = "DES-EDE"; break;
    case CALG_RC2: base = "RC2"; break;
    case CALG_AES_128: base = "AES-128"; break;
    case CALG_AES_192: base = "AES-192"; break;
    case CALG_AES_256: base = "AES-256"; break;
    default: return {};
    }
    (void)keyBytes;
    switch (mode) {
    case CRYPT_MODE_CBC: return base + "-CBC";
    case CRYPT_MODE_ECB: return alg == CALG_3DES ? "DES-EDE3-ECB" : (alg == CALG_3DES_112 ? "DES-EDE-ECB" : base + "-ECB");
    case CRYPT_MODE_CFB: return alg == CALG_RC2 ? std::string() : base + "-CFB8";
    default: return {};
    }
}

// The low bit of each DES key byte is a parity bit that makes the number of ones odd: 0x00 becomes
// 0x01 and 0x03 becomes 0x02.
void setOddParity(SecretBytes& key) {
    for (auto& b : key) {
        int ones = 0;
        for (int i = 1; i < 8; ++i) ones += (b >> i) & 1;
        b = static_cast<BYTE>((b & 0xFE) | ((ones % 2 == 0) ? 1 : 0));
    }
}

// The caller owns the returned object. DES-family secrets get their parity bits set before they
// are stored, so those are the bytes that exportSimpleBlob later wraps. The IV starts as one block
// of zeros.
HCRYPTKEY newSymKey(std::shared_ptr<ProvState> prov, ALG_ID alg, SecretBytes secret, bool exportable) {
    if (alg == CALG_DES || alg == CALG_3DES || alg == CALG_3DES_112) setOddParity(secret);
    auto* k = new KeyObject;
    k->prov = std::move(prov);
    k->alg = alg;
    k->secret = std::move(secret);
    k->exportable = exportable;
    k->iv.assign(blockBytes(alg), 0);
    return k;
}

bool startCipher(KeyObject& key, bool encrypt) {
    auto cipher = ossl::fetchCipher(cipherName(key.alg, key.secret.size(), key.mode).c_str());
    if (!cipher) return false;
    ossl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The first init only chooses the cipher. The key length, and for RC2 the effective bits, have
    // to be set before the second init brings in the key, because the key schedule depends on
    // them: a 5-byte RC2 key needs length 5 and 40 bits.
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.secret.size())) != 1) return false;
    if (key.alg == CALG_RC2) {
        const int bits = static_cast<int>(key.secret.size() * 8);
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, bits, nullptr) != 1) return false;
    }
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, key.secret.data(), key.iv.data(), encrypt ? 1 : 0, nullptr) != 1) return false;
    // With OpenSSL's padding on, a decrypting context would hold back the last block until a final
    // call, which runCipher never makes.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    key.cipher = std::move(ctx);
    key.encrypting = encrypt;
    return true;
}

BOOL runCipher(KeyObject& key, const Bytes& in, Bytes& out) {
    out.resize(in.size() + 32);
    int n = 0;
    if (EVP_CipherUpdate(key.cipher.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
        ERR_clear_error();
        return fail(NTE_BAD_DATA);
    }
    out.resize(static_cast<size_t>(n));
    return TRUE_;
}

// RSA blocks: CryptoAPI's order is least significant byte first.
BOOL rsaEncrypt(KeyObject& key, DWORD flags, BYTE* data, DWORD* size, DWORD capacity) {
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.pkey.get()));
    // PKCS#1 v1.5 padding takes at least 11 bytes, and OAEP with SHA-1 takes 42 (two 20-byte
    // hashes and 2 more). A 2048-bit key has k = 256 and so takes at most 245 or 214 bytes.
    const size_t overhead = (flags & CRYPT_OAEP) ? 42 : 11;
    if (*size > k - overhead) return fail(NTE_BAD_LEN);
    if (!data) { *size = static_cast<DWORD>(k); return TRUE_; }
    if (capacity < k) { *size = static_cast<DWORD>(k); return fail(ERROR_MORE_DATA); }
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), key.pkey.get(), nullptr));
    Bytes out(k);
    size_t n = k;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), (flags & CRYPT_OAEP) ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), out.data(), &n, data, *size) != 1) {
        ERR_clear_error();
        return fail(NTE_BAD_DATA);
    }
    std::reverse_copy(out.begin(), out.begin() + static_cast<long>(n), data);
    *size = static_cast<DWORD>(n);
    return TRUE_;
}

BOOL rsaDecrypt(KeyObject& key, DWORD flags, BYTE* data, DWORD* size) {
    if (!key.hasPrivate) return fail(NTE_BAD_KEY);
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.pkey.get()));
    if (*size != k) return fail(NTE_BAD_DATA);
    Bytes in(data, data + k);
    std::reverse(in.begin(), in.end());
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), key.pkey.get(), nullptr));
    Bytes out(k);
    size_t n = k;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), (flags & CRYPT_OAEP) ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &n, in.data(), in.size()) != 1) {
        ERR_clear_error();
        return fail(NTE_BAD_DATA);
    }
    // Only the ciphertext is byte-reversed; the plaintext keeps its order, just as rsaEncrypt took
    // it.
    std::copy_n(out.begin(), n, data);
    *size = static_cast<DWORD>(n);
    return TRUE_;
}

}  // namespace

// An algorithm added here also needs its cases in cipherName and symmetricKeyBytes and, unless its
// block is 8 bytes, in blockBytes.
bool isSymmetricAlg(ALG_ID alg) {
    switch (alg) {
    case CALG_DES: case CALG_3DES: case CALG_3DES_112: case CALG_RC2:
    case CALG_AES_128: case CALG_AES_192: case CALG_AES_256: return true;
    default: return false;
    }
}

// Returns 0 for a length the algorithm doesn't take; `bits` 0 asks for the default. The DES family
// accepts a length counted with or without parity bits, so 168 and 192 both give 24 bytes. RC2
// takes whole bytes from 40 to 128 bits: 40 gives 5, 44 gives 0.
size_t symmetricKeyBytes(ALG_ID alg, DWORD bits, DWORD providerDefaultBits) {
    switch (alg) {
    case CALG_DES: return (bits == 0 || bits == 56 || bits == 64) ? 8 : 0;
    case CALG_3DES: return (bits == 0 || bits == 168 || bits == 192) ? 24 : 0;
    case CALG_3DES_112: return (bits == 0 || bits == 112 || bits == 128) ? 16 : 0;
    case CALG_AES_128: return (bits == 0 || bits == 128) ? 16 : 0;
    case CALG_AES_192: return (bits == 0 || bits == 192) ? 24 : 0;
    case CALG_AES_256: return (bits == 0 || bits == 256) ? 32 : 0;
    case CALG_RC2: {
        const DWORD b = bits ? bits : (providerDefaultBits ? providerDefaultBits : 128);
        return (b >= 40 && b <= 128 && b % 8 == 0) ? b / 8 : 0;
    }
    default: return 0;
    }
}

// Takes the first bytes of the hash when it is long enough. Otherwise two 64-byte blocks, filled
// with 0x36 and 0x5C and XORed with the hash, are hashed and joined: a 20-byte SHA-1 value for a
// 32-byte key gives 40 bytes, of which the first 32 are used. An empty result means failure.
SecretBytes deriveKeyMaterial(const char* mdName, const SecretBytes& hashValue, size_t keyBytes) {
    if (keyBytes <= hashValue.size()) return SecretBytes(hashValue.begin(), hashValue.begin() + static_cast<long>(keyBytes));
    auto md = ossl::fetchMd(mdName);
    if (!md) return {};
    SecretBytes out;
    for (BYTE pad : {BYTE{0x36}, BYTE{0x5C}}) {
        SecretBytes buf(64, pad);
        for (size_t i = 0; i < hashValue.size() && i < 64; ++i) buf[i] ^= hashValue[i];
        SecretBytes h(EVP_MAX_MD_SIZE);
        unsigned int n = 0;
        if (!EVP_Digest(buf.data(), buf.size(), h.data(), &n, md.get(), nullptr)) return {};
        out.insert(out.end(), h.begin(), h.begin() + n);
    }
    if (out.size() < keyBytes) return {};
    out.resize(keyBytes);
    return out;
}

namespace detail {

BOOL generateSessionKey(std::shared_ptr<ProvState> prov, ALG_ID alg, DWORD bits, bool exportable, HCRYPTKEY* key) {
    if (!prov->provider->supports(alg)) return fail(NTE_BAD_ALGID);
    const size_t n = symmetricKeyBytes(alg, bits, prov->provider->defaultBits(alg));
    // Also catches an algorithm that the provider supports but that isn't symmetric, for which the
    // length is 0.
    if (!n) return fail(NTE_BAD_FLAGS);
    SecretBytes secret(n);
    if (RAND_bytes_ex(ossl::libCtx(), secret.data(), n, 0) != 1) return fail(NTE_FAIL);
    *key = newSymKey(std::move(prov), alg, std::move(secret), exportable);
    return TRUE_;
}

BOOL exportSimpleBlob(KeyObject& key, HCRYPTKEY exchangeKey, BYTE* data, DWORD* size) {
    if (key.secret.empty() || !exchangeKey || !exchangeKey->pkey) return fail(NTE_BAD_KEY);
    if (!key.exportable) return fail(NTE_BAD_KEY_STATE);
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(exchangeKey->pkey.get()));
    // 8 bytes of blob header, 4 for the RSA algorithm id, then one RSA block: 268 bytes under a
    // 2048-bit key.
    const size_t total = 12 + k;
    if (!data) { *size = static_cast<DWORD>(total); return TRUE_; }
    if (*size < total) { *size = static_cast<DWORD>(total); return fail(ERROR_MORE_DATA); }
    Bytes blob{SIMPLEBLOB, CUR_BLOB_VERSION, 0, 0};
    for (ALG_ID v : {key.alg, CALG_RSA_KEYX})
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(v >> (8 * i)));
    DWORD n = static_cast<DWORD>(key.secret.size());
    SecretBytes block(k);
    std::copy(key.secret.begin(), key.secret.end(), block.begin());
    if (!rsaEncrypt(*exchangeKey, 0, block.data(), &n, static_cast<DWORD>(k))) return FALSE_;
    blob.insert(blob.end(), block.begin(), block.begin() + n);
    return putBytes(blob.data(), blob.size(), data, size);
}

BOOL importSimpleBlob(std::shared_ptr<ProvState> prov, const BYTE* data, DWORD size, HCRYPTKEY exchangeKey, DWORD flags,
                      HCRYPTKEY* key) {
    if (size < 12 + 64) return fail(NTE_BAD_LEN);
    if (data[1] != CUR_BLOB_VERSION) return fail(NTE_BAD_VER);
    const ALG_ID alg = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<ALG_ID>(data[7]) << 24);
    if (!isSymmetricAlg(alg) || !prov->provider->supports(alg)) return fail(NTE_BAD_ALGID);
    if (!exchangeKey || !exchangeKey->pkey || !exchangeKey->hasPrivate) return fail(NTE_BAD_KEY);
    auto rsa = rsaComponentsOf(exchangeKey->pkey.get());
    if (!rsa) return fail(NTE_BAD_KEY);
    const size_t k = rsa->modulus.size();
    if (size != 12 + k) return fail(NTE_BAD_LEN);
    SecretBytes m(data + 12, data + 12 + k);
    std::reverse(m.begin(), m.end());
    if (rsa->publicExponent != 1) {
        // Raw RSA, then the PKCS#1 type 2 block is checked below.
        ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), exchangeKey->pkey.get(), nullptr));
        SecretBytes out(k);
        size_t n = k;
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
            EVP_PKEY_decrypt(ctx.get(), out.data(), &n, m.data(), m.size()) != 1) {
            ERR_clear_error();
            return fail(NTE_BAD_DATA);
        }
        // A result shorter than the modulus is filled up with zeros on the left, so that the
        // checks below find each byte at its fixed place.
        m.assign(k - n, 0);
        m.insert(m.end(), out.begin(), out.begin() + static_cast<long>(n));
    }
    // With public exponent 1 the "encryption" leaves the block as it is.
    if (m.size() < 11 || m[0] != 0 || m[1] != 2) return fail(NTE_BAD_DATA);
    // The block is 00 02, at least 8 nonzero padding bytes, 00, then the secret; the first zero
    // ends the padding, so it can't come before index 10. With a 64-byte block and a 16-byte
    // secret it is at index 47.
    auto sep = std::find(m.begin() + 2, m.end(), BYTE{0});
    if (sep == m.end() || sep - m.begin() < 10) return fail(NTE_BAD_DATA);
    SecretBytes secret(sep + 1, m.end());
    const size_t want = symmetricKeyBytes(alg, static_cast<DWORD>(secret.size() * 8), 0);
    // Both tests are needed: an empty secret asks for 0 bits, which symmetricKeyBytes takes as the
    // default length and not as a refusal, so only the comparison with the real size stops it.
    if (want == 0 || want != secret.size()) return fail(NTE_BAD_DATA);
    *key = newSymKey(std::move(prov), alg, std::move(secret), (flags & CRYPT_EXPORTABLE) != 0);
    return TRUE_;
}

BOOL getSymmetricKeyParam(KeyObject& key, DWORD param, BYTE* data, DWORD* size) {
    auto putDword = [&](DWORD v) { return putBytes(reinterpret_cast<const BYTE*>(&v), 4, data, size); };
    switch (param) {
    case KP_BLOCKLEN: return putDword(static_cast<DWORD>(blockBytes(key.alg) * 8));
    case KP_KEYLEN: return putDword(static_cast<DWORD>(key.secret.size() * 8));
    case KP_ALGID: return putDword(key.alg);
    case KP_MODE: return putDword(key.mode);
    case KP_IV: return putBytes(key.iv.data(), key.iv.size(), data, size);
    case KP_PERMISSIONS:
        return putDword(CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC |
                        (key.exportable ? CRYPT_EXPORT : 0));
    default: return fail(NTE_BAD_TYPE);
    }
}

}  // namespace detail

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD size, DWORD) {
    if (detail::takeFault("CryptSetKeyParam")) return FALSE_;
    if (!key || !data) return fail(ERROR_INVALID_PARAMETER);
    if (key->secret.empty()) return fail(NTE_BAD_TYPE);
    switch (param) {
    case KP_IV: {
        // One block is used; a shorter buffer is refused rather than read past its end.
        const size_t block = blockBytes(key->alg);
        if (size < block) return fail(NTE_BAD_LEN);
        key->iv.assign(data, data + block);
        // The old context still holds the previous IV and chaining; without it, the next call
        // starts afresh.
        key->cipher.reset();
        return TRUE_;
    }
    case KP_MODE: {
        if (size < sizeof(DWORD)) return fail(NTE_BAD_LEN);
        DWORD mode = 0;
        std::memcpy(&mode, data, 4);
        if (mode != CRYPT_MODE_CBC && mode != CRYPT_MODE_ECB && mode != CRYPT_MODE_CFB) return fail(NTE_BAD_DATA);
        if (cipherName(key->alg, key->secret.size(), mode).empty()) return fail(NTE_BAD_DATA);
        key->mode = mode;
        key->cipher.reset();
        return TRUE_;
    }
    default: return fail(NTE_BAD_TYPE);
    }
}

BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH baseHash, DWORD flags, HCRYPTKEY* key) {
    // Cleared first, so that every failure after this leaves the caller a null handle.
    if (key) *key = nullptr;
    if (detail::takeFault("CryptDeriveKey")) return FALSE_;
    if (!prov || !baseHash || !key) return fail(ERROR_INVALID_PARAMETER);
    if (!isSymmetricAlg(alg) || !prov->state->provider->supports(alg)) return fail(NTE_BAD_ALGID);
    // The upper 16 bits of the flags are the key length in bits: 0x00800000 asks for 128, and 0
    // there means the default.
    const size_t n = symmetricKeyBytes(alg, flags >> 16, prov->state->provider->defaultBits(alg));
    if (!n) return fail(NTE_BAD_FLAGS);
    DWORD hsize = 0;
    if (!CryptGetHashParam(baseHash, HP_HASHVAL, nullptr, &hsize, 0)) return FALSE_;
    SecretBytes value(hsize);
    if (!CryptGetHashParam(baseHash, HP_HASHVAL, value.data(), &hsize, 0)) return FALSE_;
    value.resize(hsize);
    SecretBytes secret = deriveKeyMaterial(detail::mdNameOf(baseHash->alg), value, n);
    if (secret.empty()) return fail(NTE_BAD_ALGID);
    *key = newSymKey(prov->state, alg, std::move(secret), (flags & CRYPT_EXPORTABLE) != 0);
    return TRUE_;
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size, DWORD capacity) {
    if (detail::takeFault("CryptEncrypt")) return FALSE_;
    if (!key || !size) return fail(ERROR_INVALID_PARAMETER);
    // Hashes the plaintext, which must happen before the ciphertext overwrites it in `data`.
    if (data && hash && !CryptHashData(hash, data, *size, 0)) return FALSE_;
    if (key->pkey) {
        if (!final) return fail(NTE_BAD_DATA);
        return rsaEncrypt(*key, flags, data, size, capacity);
    }
    if (key->secret.empty()) return fail(NTE_BAD_KEY);
    const size_t block = blockBytes(key->alg);
    const size_t len = *size;
    // The final call adds between 1 and `block` bytes, even to whole blocks, so that decryption
    // can tell padding from data: with AES, 20 bytes grow to 32, and so do 16.
    const size_t padded = final ? (len / block + 1) * block : len;
    if (!final && len % block) return fail(NTE_BAD_DATA);
    if (!data) { *size = static_cast<DWORD>(padded); return TRUE_; }
    if (capacity < padded) { *size = static_cast<DWORD>(padded); return fail(ERROR_MORE_DATA); }
    // A context left from earlier calls carries on the chain; one running in the other direction
    // is replaced and starts from the IV.
    if ((!key->cipher || !key->encrypting) && !startCipher(*key, true)) { ERR_clear_error(); return fail(NTE_BAD_ALGID); }
    Bytes in(data, data + len);
    // Each added byte holds the number added: 12 bytes of 0x0C after 20 bytes of data.
    if (final) in.resize(padded, static_cast<BYTE>(padded - len));
    Bytes out;
    if (!runCipher(*key, in, out)) return FALSE_;
    if (final) key->cipher.reset();
    std::copy(out.begin(), out.end(), data);
    *size = static_cast<DWORD>(out.size());
    return TRUE_;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size) {
    if (detail::takeFault("CryptDecrypt")) return FALSE_;
    if (!key || !size || (!data && *size)) return fail(ERROR_INVALID_PARAMETER);
    BOOL r;
    if (key->pkey) {
        if (!final) return fail(NTE_BAD_DATA);
        if (key->hasPrivate && key->prov && !detail::unlockPrivateKey(*key->prov)) return FALSE_;
        r = rsaDecrypt(*key, flags, data, size);
    } else {
        if (key->secret.empty()) return fail(NTE_BAD_KEY);
        const size_t block = blockBytes(key->alg);
        const size_t len = *size;
        // A final message has at least one byte of padding, so an empty one can't be valid.
        // Dropping the context lets the next call start from the IV.
        if (len % block || (final && len == 0)) {
            key->cipher.reset();
            return fail(NTE_BAD_DATA);
        }
        if ((!key->cipher || key->encrypting) && !startCipher(*key, false)) { ERR_clear_error(); return fail(NTE_BAD_ALGID); }
        Bytes out;
        if (!runCipher(*key, Bytes(data, data + len), out)) return FALSE_;
        if (final) {
            key->cipher.reset();
            const BYTE pad = out.empty() ? 0 : out.back();
            // The padding is checked in full before `data` is written, so a refused message leaves
            // the caller's buffer as it was. A last byte of 0x0C, with 12 such bytes at the end,
            // turns 32 bytes into 20.
            if (pad == 0 || pad > block || pad > out.size() ||
                !std::all_of(out.end() - pad, out.end(), [&](BYTE b) { return b == pad; }))
                return fail(NTE_BAD_DATA);
            out.resize(out.size() - pad);
        }
        std::copy(out.begin(), out.end(), data);
        *size = static_cast<DWORD>(out.size());
        r = TRUE_;
    }
    // The padding is gone by now, so the hash covers the same bytes that CryptEncrypt hashed.
    if (r && hash && !CryptHashData(hash, data, *size, 0)) return FALSE_;
    return r;
}

}  // namespace platform::crypt
