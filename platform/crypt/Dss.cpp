/*
 * Converts DSA keys and signatures between OpenSSL's forms and the fixed-width little-endian
 * fields of CryptoAPI. putLe and getBe do the byte reversal in the two directions, and the order
 * of their calls is the field order of the blob. A private blob holds x but not y, so reading one
 * computes y before the key is built. Signatures pass through the DER module, since OpenSSL works
 * with a SEQUENCE of two INTEGERs while callers hold 40 raw bytes.
 */
#include "platform/crypt/Dss.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <algorithm>

#include "platform/crypt/Der.h"
#include "platform/crypt/LittleEndian.h"

namespace platform::crypt {
namespace {
constexpr size_t kQBytes = 20;
constexpr size_t kHeader = 16;    // BLOBHEADER + magic + bit length
constexpr size_t kSeed = 24;      // DSSSEED: counter and seed


// A big-endian integer written little-endian in `width` bytes; false when it does not fit.
bool putLe(Bytes& b, const Bytes& bigEndian, size_t width) {
    if (bigEndian.size() > width) return false;
    Bytes v(bigEndian.rbegin(), bigEndian.rend());
    // After the reversal the padding lands at the most significant end, so the value is unchanged:
    // 01 02 in width 4 becomes 02 01 00 00.
    v.resize(width, 0);
    b.insert(b.end(), v.begin(), v.end());
    return true;
}
// Reads without a bounds check and moves p on, so callers check the size first and call it in
// field order.
Bytes getBe(const BYTE*& p, size_t width) {
    Bytes v(p, p + width);
    std::reverse(v.begin(), v.end());
    p += width;
    return v;
}

ossl::PkeyPtr fromParts(const Bytes& p, const Bytes& q, const Bytes& g, const Bytes& y, const Bytes& x) {
    if (x.empty())
        return ossl::pkeyFromBnParams("DSA", {{OSSL_PKEY_PARAM_FFC_P, p}, {OSSL_PKEY_PARAM_FFC_Q, q},
                                              {OSSL_PKEY_PARAM_FFC_G, g}, {OSSL_PKEY_PARAM_PUB_KEY, y}}, false);
    return ossl::pkeyFromBnParams("DSA", {{OSSL_PKEY_PARAM_FFC_P, p}, {OSSL_PKEY_PARAM_FFC_Q, q},
                                          {OSSL_PKEY_PARAM_FFC_G, g}, {OSSL_PKEY_PARAM_PUB_KEY, y},
                                          {OSSL_PKEY_PARAM_PRIV_KEY, x}}, true);
}

// y = g^x mod p: a private blob does not carry the public value.
Bytes publicValue(const Bytes& p, const Bytes& g, const Bytes& x) {
    auto bp = ossl::bytesToBn(p), bg = ossl::bytesToBn(g), bx = ossl::bytesToBn(x);
    ossl::BnPtr y(BN_new());
    ossl::BnCtxPtr ctx(BN_CTX_new_ex(ossl::libCtx()));
    // A zero modulus is refused before the exponentiation. With p = 23, g = 4 and x = 3 the result
    // is 64 mod 23 = 18.
    if (!bp || !bg || !bx || !y || !ctx || BN_is_zero(bp.get()) ||
        BN_mod_exp(y.get(), bg.get(), bx.get(), bp.get(), ctx.get()) != 1)
        return {};
    return ossl::bnToBytes(y.get());
}
}  // namespace

bool isDssBlob(const BYTE* blob, size_t size) { return blob && size >= 8 && getDword(blob + 4) == CALG_DSS_SIGN; }

Bytes dssBlobOf(EVP_PKEY* key, BYTE blobType) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_DSA) return {};
    const bool priv = blobType == PRIVATEKEYBLOB;
    const Bytes p = ossl::bnParam(key, OSSL_PKEY_PARAM_FFC_P), q = ossl::bnParam(key, OSSL_PKEY_PARAM_FFC_Q),
                g = ossl::bnParam(key, OSSL_PKEY_PARAM_FFC_G);
    const Bytes v = ossl::bnParam(key, priv ? OSSL_PKEY_PARAM_PRIV_KEY : OSSL_PKEY_PARAM_PUB_KEY);
    // Drops what a failed lookup, such as x of a public key, left in OpenSSL's error queue.
    ERR_clear_error();
    if (p.empty() || q.empty() || g.empty() || v.empty()) return {};
    const size_t width = p.size();
    Bytes b{blobType, CUR_BLOB_VERSION, 0, 0};
    putDword(b, CALG_DSS_SIGN);
    putDword(b, priv ? DSS_MAGIC_PRIVATE : DSS_MAGIC_PUBLIC);
    putDword(b, static_cast<DWORD>(width * 8));
    // p sets the width to which g and y are padded. putLe would pad a short q too, so its length
    // is compared separately to insist on exactly 20 bytes.
    if (!putLe(b, p, width) || !putLe(b, q, kQBytes) || q.size() != kQBytes || !putLe(b, g, width) ||
        !putLe(b, v, priv ? kQBytes : width))
        return {};
    putDword(b, 0xFFFFFFFF);   // no seed kept
    b.insert(b.end(), kQBytes, 0);
    return b;
}

ossl::PkeyPtr pkeyFromDssBlob(const BYTE* blob, size_t size, BLOBHEADER* header, DWORD* error) {
    auto bad = [&](DWORD e) {
        if (error) *error = e;
        return ossl::PkeyPtr();
    };
    if (!blob || size < kHeader) return bad(NTE_BAD_LEN);
    BLOBHEADER h{blob[0], blob[1], static_cast<WORD>(blob[2] | (blob[3] << 8)), getDword(blob + 4)};
    // Filled before the checks below, so the caller sees the header of a refused blob too.
    if (header) *header = h;
    if (h.bType != PUBLICKEYBLOB && h.bType != PRIVATEKEYBLOB) return bad(NTE_BAD_TYPE);
    if (h.bVersion != CUR_BLOB_VERSION) return bad(NTE_BAD_VER);
    if (h.aiKeyAlg != CALG_DSS_SIGN) return bad(NTE_BAD_TYPE);
    const bool priv = h.bType == PRIVATEKEYBLOB;
    if (getDword(blob + 8) != (priv ? DSS_MAGIC_PRIVATE : DSS_MAGIC_PUBLIC)) return bad(NTE_BAD_DATA);
    const DWORD bits = getDword(blob + 12);
    if (bits < 512 || bits > 3072 || bits % 64) return bad(NTE_BAD_DATA);
    const size_t width = bits / 8;
    // For 1024 bits width is 128: a public blob needs 16 + 256 + 20 + 128 + 24 = 444 bytes, a
    // private one 336. Bytes beyond that are ignored, and the seed is counted but not read.
    const size_t need = kHeader + 2 * width + kQBytes + (priv ? kQBytes : width) + kSeed;
    if (size < need) return bad(NTE_BAD_LEN);
    const BYTE* p = blob + kHeader;
    // Each declarator is complete before the next starts, so p passes over the three fields in
    // blob order.
    const Bytes bp = getBe(p, width), bq = getBe(p, kQBytes), bg = getBe(p, width);
    const Bytes value = getBe(p, priv ? kQBytes : width);
    Bytes y = priv ? publicValue(bp, bg, value) : value;
    if (y.empty()) return bad(NTE_BAD_DATA);
    auto key = fromParts(bp, bq, bg, y, priv ? value : Bytes{});
    if (!key) return bad(NTE_BAD_DATA);
    return key;
}

Bytes dssSign(EVP_PKEY* key, const Bytes& hashValue) {
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &n, hashValue.data(), hashValue.size()) != 1) {
        ERR_clear_error();
        return {};
    }
    // n is an upper bound here; DER integers vary in length, so the second call sets the real
    // size.
    Bytes sig(n);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &n, hashValue.data(), hashValue.size()) != 1) {
        ERR_clear_error();
        return {};
    }
    sig.resize(n);
    // Dss-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }
    const BYTE* p = sig.data();
    der::Item seq;
    if (!der::read(p, sig.data() + sig.size(), seq) || seq.tag != 0x30) return {};
    auto rs = der::children(seq);
    if (!rs || rs->size() != 2) return {};
    Bytes out;
    for (const auto& v : *rs) {
        // An INTEGER whose value has its top bit set carries a leading zero, 21 octets for a
        // 20-byte value, which putLe would refuse unless the zero is removed. Shorter values are
        // padded back to 20.
        Bytes be(v.content, v.content + v.size);
        while (be.size() > 1 && be[0] == 0) be.erase(be.begin());
        if (v.tag != 0x02 || !putLe(out, be, kQBytes)) return {};
    }
    return out;
}

bool dssVerify(EVP_PKEY* key, const Bytes& hashValue, const BYTE* signature, size_t size) {
    if (!signature || size != 2 * kQBytes) return false;
    const BYTE* p = signature;
    const Bytes r = getBe(p, kQBytes), s = getBe(p, kQBytes);
    const Bytes sig = der::sequence({der::integer(r), der::integer(s)});
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), key, nullptr));
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), hashValue.data(), hashValue.size()) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace platform::crypt
