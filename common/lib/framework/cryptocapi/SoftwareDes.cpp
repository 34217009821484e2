// The low-level DES routines work without any provider loaded, which is the point of this fallback.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "common/lib/framework/cryptocapi/SoftwareDes.h"

#include <openssl/crypto.h>

#include <cstring>

#include "common/lib/framework/crypto/CryptoExceptions.h"

namespace Korvath::Crypto {

namespace {
// Uses OPENSSL_cleanse because a plain memset of memory about to die may be optimised away. With
// initialised cleared, the context needs a new kDesSetKey before it takes more data.
void wipe(DESCtx& ctx) {
    OPENSSL_cleanse(&ctx.schedule, sizeof ctx.schedule);
    OPENSSL_cleanse(ctx.chain, sizeof ctx.chain);
    OPENSSL_cleanse(ctx.saved, sizeof ctx.saved);
    ctx.initialised = false;
}

void decryptBlock(DESCtx& ctx, uint8_t* block) {
    // Decryption overwrites block in place, so the cipher bytes are saved first; CBC needs them as
    // the chaining value of the next block.
    std::memcpy(ctx.saved, block, 8);
    switch (ctx.mode) {
    case kDesModeEcb: {
        DES_cblock out;
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block), &out, &ctx.schedule, DES_DECRYPT);
        std::memcpy(block, out, 8);
        break;
    }
    case kDesModeCfb:
        // 8-bit feedback, one byte at a time: the shift register holds the last 8 cipher bytes.
        for (int i = 0; i < 8; ++i) {
            // CFB runs the cipher forward even to decrypt, and uses only the first byte of each
            // output. The register then drops its oldest byte and takes in the cipher byte, not
            // the plain one.
            DES_cblock stream;
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(ctx.chain), &stream, &ctx.schedule, DES_ENCRYPT);
            const uint8_t c = block[i];
            block[i] = static_cast<uint8_t>(c ^ stream[0]);
            std::memmove(ctx.chain, ctx.chain + 1, 7);
            ctx.chain[7] = c;
        }
        break;
    default: {
        DES_cblock out;
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block), &out, &ctx.schedule, DES_DECRYPT);
        for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(out[i] ^ ctx.chain[i]);
        std::memcpy(ctx.chain, ctx.saved, 8);
        break;
    }
    }
}
}  // namespace

DESCtx::~DESCtx() { wipe(*this); }

void ZyrkDecryptDES(DESCtx& ctx, int op, uint8_t* data, size_t* length, const uint8_t* iv, int32_t mode) {
    if (op == kDesSetKey) {
        DES_cblock key;
        std::memcpy(key, data, 8);
        // The key is taken as given, without a parity or weak-key check, so none is refused here.
        DES_set_key_unchecked(&key, &ctx.schedule);
        OPENSSL_cleanse(key, sizeof key);
        if (iv) std::memcpy(ctx.chain, iv, 8);
        else std::memset(ctx.chain, 0, 8);
        std::memset(ctx.saved, 0, 8);
        ctx.mode = mode;
        ctx.initialised = true;
        return;
    }
    if (!ctx.initialised) throw UninitializedException(u"DESCtx", u"CAPI", u"ZyrkDecryptDES", KORVATH_CRYPTO_WHERE);
    if (*length % 8 != 0) {
        wipe(ctx);
        throw CAPIInternalFunctionFailedException(u"invalid data length", static_cast<uint32_t>(*length), u"CAPI",
                                                  u"ZyrkDecryptDES", KORVATH_CRYPTO_WHERE);
    }
    for (size_t i = 0; i < *length; i += 8) decryptBlock(ctx, data + i);
    // In CBC and CFB, chain now holds the last eight cipher bytes, so the next piece continues
    // exactly where this one ended.
    if (op != kDesFinal) return;
    // A final piece must end in a whole padding block's worth of padding.
    const uint8_t pad = *length ? data[*length - 1] : 0;
    // An empty final piece gives pad 0 and is rejected, since valid padding adds one to eight
    // bytes.
    if (pad == 0 || pad > 8 || pad > *length) {
        wipe(ctx);
        throw CorruptedCipherTextException();
    }
    // With 16 bytes ending in 03 03 03, pad is 3, all three bytes are compared and the length
    // becomes 13.
    for (size_t i = 0; i < pad; ++i)
        if (data[*length - 1 - i] != pad) {
            wipe(ctx);
            throw CorruptedCipherTextException();
        }
    *length -= pad;
    wipe(ctx);
}

}  // namespace Korvath::Crypto
