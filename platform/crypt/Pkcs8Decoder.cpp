#include "platform/crypt/Pkcs8Decoder.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/crypt/Der.h"

namespace platform::crypt {
namespace {

using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, ossl::Deleter<OSSL_DECODER_CTX_free>>;

// The name OpenSSL gives the algorithm of an OBJECT IDENTIFIER item (tag and all); empty when it has none.
std::string keyTypeOf(const der::Item& oid) {
    const unsigned char* p = oid.whole;
    const ossl::Asn1ObjectPtr algorithm(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.wholeSize)));
    if (!algorithm) return std::string();
    char text[80];
    const int n = OBJ_obj2txt(text, sizeof text, algorithm.get(), 0);
    return n > 0 && n < static_cast<int>(sizeof text) ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// One context per key algorithm (by the bytes of its identifier); a context writes each key it decodes into
// its own `out`, so uses are serialised.
class KeptDecoders {
public:
    ossl::PkeyPtr decode(const der::Item& oid, const unsigned char* der, size_t size) {
        std::lock_guard lock(mutex_);
        const std::string id(reinterpret_cast<const char*>(oid.content), oid.size);
        auto it = slots_.find(id);
        if (it == slots_.end() || !it->second.ctx) {
            // An algorithm without a name gets no slot.
            const std::string keyType = keyTypeOf(oid);
            if (keyType.empty()) return nullptr;
            it = slots_.try_emplace(id).first;
            it->second.ctx.reset(OSSL_DECODER_CTX_new_for_pkey(&it->second.out, "DER", "PrivateKeyInfo",
                                                               keyType.c_str(), EVP_PKEY_KEYPAIR, ossl::libCtx(),
                                                               nullptr));
            if (!it->second.ctx) return nullptr;
        }
        Slot& slot = it->second;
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

// The algorithm identifier of a PrivateKeyInfo that spans the whole input, read off its first items
// (SEQUENCE { INTEGER version, SEQUENCE { OBJECT IDENTIFIER, ... }, ... }); the decoder reads the rest.
std::optional<der::Item> envelopeAlgorithm(const unsigned char* data, size_t size) {
    const unsigned char* p = data;
    der::Item info, version, algorithm, oid;
    if (!der::read(p, data + size, info) || info.tag != 0x30 || p != data + size) return std::nullopt;
    p = info.content;
    const unsigned char* end = info.content + info.size;
    if (!der::read(p, end, version) || version.tag != 0x02 || !der::read(p, end, algorithm) || algorithm.tag != 0x30)
        return std::nullopt;
    p = algorithm.content;
    if (!der::read(p, algorithm.content + algorithm.size, oid) || oid.tag != 0x06) return std::nullopt;
    return oid;
}

}  // namespace

ossl::PkeyPtr decodePkcs8(const unsigned char* der, size_t size) {
    // Known types (a handful) get a kept context, which parses the envelope itself; anything else, and
    // anything a kept context refuses, decodes as OpenSSL would on its own.
    if (const auto oid = envelopeAlgorithm(der, size))
        if (ossl::PkeyPtr key = keptDecoders().decode(*oid, der, size)) return key;
    ERR_clear_error();
    const unsigned char* p = der;
    ossl::P8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(size)));
    if (!p8) return nullptr;
    return ossl::PkeyPtr(EVP_PKCS82PKEY_ex(p8.get(), ossl::libCtx(), nullptr));
}

}  // namespace platform::crypt
