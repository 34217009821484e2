/*
 * Keeps one OpenSSL library context of its own for the process and does the layer's fetching,
 * number conversion and key building around it. The context comes up on first use through libCtx,
 * and fetched digests and ciphers, imported keys and decoded public keys are tied to it. Decoded
 * public keys also pass through a small mutex-guarded list, so pkeyFromSpkiDer can hand out
 * another reference instead of decoding the same bytes again.
 */
#include "platform/crypt/Ossl.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <list>
#include <mutex>

namespace platform::crypt::ossl {
namespace {
struct Context {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    Context() {
        ctx = OSSL_LIB_CTX_new();
        defaultProvider = OSSL_PROVIDER_load(ctx, "default");
        legacyProvider = OSSL_PROVIDER_load(ctx, "legacy");
        // A missing legacy provider is tolerated: its pointer stays null, legacyAvailable reports
        // that, and the load errors are not left for later calls to find.
        ERR_clear_error();
    }
    ~Context() {
        if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(ctx);
    }
};
Context& context() {
    static Context c;
    return c;
}
}  // namespace

OSSL_LIB_CTX* libCtx() { return context().ctx; }
bool legacyAvailable() { return context().legacyProvider != nullptr; }

MdPtr fetchMd(const char* name) { return MdPtr(EVP_MD_fetch(libCtx(), name, nullptr)); }
CipherPtr fetchCipher(const char* name) { return CipherPtr(EVP_CIPHER_fetch(libCtx(), name, nullptr)); }

std::string oidText(const ASN1_OBJECT* obj) {
    if (!obj) return {};
    char buf[128];
    // The final 1 asks for dotted digits rather than a name. The result is the full length without
    // the terminator even when the text was cut, so 127 fits the buffer and 128 takes the second
    // call.
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n <= 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    OBJ_obj2txt(big.data(), static_cast<int>(big.size()), obj, 1);
    big.resize(static_cast<size_t>(n));
    return big;
}

Bytes bnToBytes(const BIGNUM* bn, size_t width) {
    const size_t n = static_cast<size_t>(BN_num_bytes(bn));
    // width is a minimum, not a limit: 65537 takes three bytes, so width 4 gives 00 01 00 01 and
    // width 2 still gives 01 00 01.
    Bytes out(std::max(n, width));
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    return out;
}

SecretBnPtr bytesToBn(const Bytes& bigEndian) {
    return SecretBnPtr(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
}

Bytes bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) return {};
    const SecretBnPtr owner(bn);
    return bnToBytes(bn);
}

PkeyPtr pkeyFromBnParams(const char* type, std::initializer_list<BnParam> params, bool keyPair) {
    OsslParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    std::vector<SecretBnPtr> keep;   // the builder refers to the numbers until the parameters are made
    for (const BnParam& param : params) {
        keep.push_back(bytesToBn(param.value));
        if (!keep.back() || OSSL_PARAM_BLD_push_BN(bld.get(), param.name, keep.back().get()) != 1) {
            ERR_clear_error();
            return nullptr;
        }
    }
    const SecretOsslParamPtr built(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libCtx(), type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!built || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, keyPair ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, built.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return PkeyPtr(key);
}

namespace {
// Decoding a public key goes through the provider decoders, which cost more than the verification or
// encryption that follows; the same few keys (the user's, the server product's, the CAs') come back at
// every request. The keys are only read once decoded, so one object serves every caller.
class RecentPublicKeys {
public:
    // Takes a reference for the caller under the lock, so a later eviction cannot free a key still
    // in use. A hit moves its entry to the front, which keeps the list in order of last use.
    PkeyPtr find(const Bytes& der) {
        std::lock_guard lock(mutex_);
        for (auto it = keys_.begin(); it != keys_.end(); ++it)
            if (it->der == der && EVP_PKEY_up_ref(it->key.get()) == 1) {
                keys_.splice(keys_.begin(), keys_, it);
                return PkeyPtr(keys_.front().key.get());
            }
        return nullptr;
    }
    void keep(const Bytes& der, EVP_PKEY* key) {
        if (EVP_PKEY_up_ref(key) != 1) return;
        PkeyPtr held(key);
        std::lock_guard lock(mutex_);
        keys_.push_front(Entry{der, std::move(held)});
        // With 16 entries held, a 17th drops the one unused longest.
        if (keys_.size() > kMaxKeys) keys_.pop_back();
    }

private:
    static constexpr size_t kMaxKeys = 16;
    struct Entry {
        Bytes der;
        PkeyPtr key;
    };
    std::mutex mutex_;
    std::list<Entry> keys_;
};

RecentPublicKeys& recentPublicKeys() {
    static RecentPublicKeys keys;
    return keys;
}
}  // namespace

PkeyPtr pkeyFromSpkiDer(const Bytes& der) {
    // Decoding runs outside the lock, so two threads missing on the same key may both store it;
    // find then serves whichever copy is nearer the front and the other ages out.
    if (PkeyPtr known = recentPublicKeys().find(der)) return known;
    const unsigned char* p = der.data();
    PkeyPtr key(d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(der.size()), libCtx(), nullptr));
    // Only a whole encoding names the key: trailing bytes would make two texts one entry.
    if (key && p == der.data() + der.size()) recentPublicKeys().keep(der, key.get());
    return key;
}

Bytes spkiDerOf(EVP_PKEY* key) { return toDer(key, i2d_PUBKEY); }

}  // namespace platform::crypt::ossl
