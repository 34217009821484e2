#include "platform/crypt/Pkcs8Decoder.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::crypt {
namespace {

using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, ossl::Deleter<OSSL_DECODER_CTX_free>>;

// One context per key type; a context writes each key it decodes into its own `out`, so uses are serialised.
class KeptDecoders {
public:
    ossl::PkeyPtr decode(const std::string& keyType, const unsigned char* der, size_t size) {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[keyType];
        if (!slot.ctx) {
            slot.ctx.reset(OSSL_DECODER_CTX_new_for_pkey(&slot.out, "DER", "PrivateKeyInfo", keyType.c_str(),
                                                         EVP_PKEY_KEYPAIR, ossl::libCtx(), nullptr));
            if (!slot.ctx) return nullptr;
        }
        slot.out = nullptr;
        const unsigned char* p = der;
        size_t left = size;
        const int decoded = OSSL_DECODER_from_data(slot.ctx.get(), &p, &left);
        ossl::PkeyPtr key(slot.out);
        slot.out = nullptr;
        if (decoded != 1 || left != 0) return nullptr;
        return key;
    }

private:
    struct Slot {
        EVP_PKEY* out = nullptr;
        DecoderCtxPtr ctx;
    };
    std::mutex mutex_;
    std::map<std::string, Slot> slots_;
};

KeptDecoders& keptDecoders() {
    static KeptDecoders decoders;
    return decoders;
}

std::string keyTypeOf(const PKCS8_PRIV_KEY_INFO* p8) {
    const ASN1_OBJECT* algorithm = nullptr;
    if (!PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, p8) || !algorithm) return std::string();
    char text[80];
    const int n = OBJ_obj2txt(text, sizeof text, algorithm, 0);
    return n > 0 && n < static_cast<int>(sizeof text) ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ossl::PkeyPtr decodePkcs8(const unsigned char* der, size_t size) {
    const unsigned char* p = der;
    ossl::P8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(size)));
    if (!p8) return nullptr;
    const std::string keyType = keyTypeOf(p8.get());
    // Known types (a handful) get a kept context; anything else decodes as OpenSSL would on its own.
    if (!keyType.empty() && p == der + size)
        if (ossl::PkeyPtr key = keptDecoders().decode(keyType, der, size)) return key;
    ERR_clear_error();
    return ossl::PkeyPtr(EVP_PKCS82PKEY_ex(p8.get(), ossl::libCtx(), nullptr));
}

}  // namespace platform::crypt
