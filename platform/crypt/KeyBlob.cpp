/*
 * Converts RSA keys between OpenSSL key objects and CryptoAPI blobs, with RsaComponents as the
 * form in between. Integers are most significant byte first in the components and reversed only on
 * the way into or out of a blob. Encoding and decoding compute the same field widths from the bit
 * length and walk the fields in the same order, so a change to one must be made in the other.
 * Decoding checks the blob's form, not whether the numbers make a working key.
 */
#include "platform/crypt/KeyBlob.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <algorithm>

#include "platform/crypt/LittleEndian.h"

namespace platform::crypt {
namespace {
constexpr DWORD kMagicPublic = 0x31415352;    // "RSA1"
constexpr DWORD kMagicPrivate = 0x32415352;   // "RSA2"


// Big-endian integer written little-endian in exactly `width` bytes, straight into the blob.
void putLe(SecretBytes& b, const Bytes& bigEndian, size_t width) {
    const size_t at = b.size();
    // The zero fill pads short integers at their most significant end: bytes 01 02 in width 4
    // become 02 01 00 00. An integer longer than the width loses its top bytes, so the bit length
    // must match the key.
    b.resize(at + width, 0);
    const size_t n = std::min(width, bigEndian.size());
    for (size_t i = 0; i < n; ++i) b[at + i] = bigEndian[bigEndian.size() - 1 - i];
}
Bytes getLe(const BYTE* p, size_t width) {
    Bytes v(p, p + width);
    std::reverse(v.begin(), v.end());
    return v;
}

}  // namespace

Bytes encodeRsaBlob(const RsaComponents& key, BYTE blobType, ALG_ID keyAlg) {
    const bool priv = blobType == PRIVATEKEYBLOB;
    // The half width rounds up to whole bytes: 1024 bits give 128 and 64, while 1032 bits give 129
    // and 65.
    const size_t full = key.bits / 8, half = (key.bits + 15) / 16;
    // Built in wiping memory, sized once: a private blob leaves no partial copy behind.
    SecretBytes b;
    // The fixed part is 8 header bytes and 12 for magic, bit length and exponent. A private
    // 1024-bit key takes 20 + 128 + 5 * 64 + 128 = 596 bytes.
    b.reserve(20 + full + (priv ? 5 * half + full : 0));
    b.insert(b.end(), {blobType, CUR_BLOB_VERSION, 0, 0});
    for (DWORD v : {static_cast<DWORD>(keyAlg), priv ? kMagicPrivate : kMagicPublic, key.bits, key.publicExponent})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    putLe(b, key.modulus, full);
    if (priv) {
        putLe(b, key.prime1, half);
        putLe(b, key.prime2, half);
        putLe(b, key.exponent1, half);
        putLe(b, key.exponent2, half);
        putLe(b, key.coefficient, half);
        putLe(b, key.privateExponent, full);
    }
    // The result is an ordinary buffer, so a caller that asked for a private blob has to wipe it
    // after use, as importIdentity does.
    return Bytes(b.begin(), b.end());
}

std::optional<RsaComponents> decodeRsaBlob(const BYTE* blob, size_t size, BLOBHEADER* header, DWORD* error) {
    auto bad = [&](DWORD e) -> std::optional<RsaComponents> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (!blob || size < 20) return bad(NTE_BAD_LEN);
    BLOBHEADER h{blob[0], blob[1], static_cast<WORD>(blob[2] | (blob[3] << 8)), getDword(blob + 4)};
    // Filled in before the checks on type, version and algorithm, so the caller can see the header
    // even of a blob that is then refused.
    if (header) *header = h;
    if (h.bType != PUBLICKEYBLOB && h.bType != PRIVATEKEYBLOB) return bad(NTE_BAD_TYPE);
    if (h.bVersion != CUR_BLOB_VERSION) return bad(NTE_BAD_VER);
    if (h.aiKeyAlg != CALG_RSA_KEYX && h.aiKeyAlg != CALG_RSA_SIGN) return bad(NTE_BAD_TYPE);
    const bool priv = h.bType == PRIVATEKEYBLOB;
    if (getDword(blob + 8) != (priv ? kMagicPrivate : kMagicPublic)) return bad(NTE_BAD_DATA);
    RsaComponents k;
    k.bits = getDword(blob + 12);
    k.publicExponent = getDword(blob + 16);
    // The bounds come before the widths are computed from this untrusted number; whole bytes are
    // required because the full width is bits / 8.
    if (k.bits < 256 || k.bits > 16384 || k.bits % 8) return bad(NTE_BAD_DATA);
    const size_t full = k.bits / 8, half = (k.bits + 15) / 16;
    const size_t need = 20 + full + (priv ? 5 * half + full : 0);
    // Bytes beyond the needed size are accepted and ignored.
    if (size < need) return bad(NTE_BAD_LEN);
    const BYTE* p = blob + 20;
    k.modulus = getLe(p, full); p += full;
    if (priv) {
        k.prime1 = getLe(p, half); p += half;
        k.prime2 = getLe(p, half); p += half;
        k.exponent1 = getLe(p, half); p += half;
        k.exponent2 = getLe(p, half); p += half;
        k.coefficient = getLe(p, half); p += half;
        k.privateExponent = getLe(p, full);
    }
    return k;
}

std::optional<RsaComponents> rsaComponentsOf(EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
    RsaComponents k;
    k.modulus = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_N);
    Bytes e = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_E);
    // The blob has four bytes for the public exponent, so a key with a longer one cannot be
    // expressed and is refused.
    if (k.modulus.empty() || e.empty() || e.size() > 4) return std::nullopt;
    for (BYTE v : e) k.publicExponent = (k.publicExponent << 8) | v;
    k.bits = static_cast<DWORD>(EVP_PKEY_get_bits(key));
    // Rounds up to whole bytes so that the modulus fits its field: 1023 bits become 1024, which
    // gives 128 bytes.
    k.bits = (k.bits + 7) / 8 * 8;
    k.privateExponent = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_D);
    // An empty private exponent marks a public key, and hasPrivate() relies on the same sign.
    if (!k.privateExponent.empty()) {
        k.prime1 = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
        k.prime2 = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
        k.exponent1 = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
        k.exponent2 = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
        k.coefficient = ossl::bnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    }
    // Empties the thread's OpenSSL error queue, so that an entry left by a parameter the key lacks
    // is not taken for the failure of a later call.
    ERR_clear_error();
    return k;
}

ossl::PkeyPtr pkeyFromRsaComponents(const RsaComponents& k) {
    Bytes e;
    // Prepending the low byte each round gives the shortest big-endian form: 65537 becomes 01 00
    // 01.
    for (DWORD v = k.publicExponent; v; v >>= 8) e.insert(e.begin(), static_cast<BYTE>(v & 0xFF));
    if (!k.hasPrivate())
        return ossl::pkeyFromBnParams("RSA", {{OSSL_PKEY_PARAM_RSA_N, k.modulus}, {OSSL_PKEY_PARAM_RSA_E, e}}, false);
    return ossl::pkeyFromBnParams(
        "RSA",
        {{OSSL_PKEY_PARAM_RSA_N, k.modulus}, {OSSL_PKEY_PARAM_RSA_E, e}, {OSSL_PKEY_PARAM_RSA_D, k.privateExponent},
         {OSSL_PKEY_PARAM_RSA_FACTOR1, k.prime1}, {OSSL_PKEY_PARAM_RSA_FACTOR2, k.prime2},
         {OSSL_PKEY_PARAM_RSA_EXPONENT1, k.exponent1}, {OSSL_PKEY_PARAM_RSA_EXPONENT2, k.exponent2},
         {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.coefficient}},
        true);
}

Bytes keyBlobOf(EVP_PKEY* key, BYTE blobType, ALG_ID keyAlg) {
    auto k = rsaComponentsOf(key);
    // Empty is the only failure signal, and no last error is set; callers have to test for it.
    if (!k || (blobType == PRIVATEKEYBLOB && !k->hasPrivate())) return {};
    return encodeRsaBlob(*k, blobType, keyAlg);
}

}  // namespace platform::crypt
