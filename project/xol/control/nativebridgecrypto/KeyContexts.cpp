#include "project/xol/control/nativebridgecrypto/KeyContexts.h"

#include <array>
#include <cstring>
#include <list>
#include <mutex>

namespace Nbc {

// One certificate's key, with an idle prepared context per use.
struct KeptKey {
    Bytes der;
    X509Holder cert;
    std::array<EvpPkeyCtxHolder, 2> idle;
};

namespace {

// A ceremony uses one or two keys (the server product's signer, a trusted server's); a few more only
// keep the most recent from pushing each other out.
constexpr size_t kKeysKept = 8;

struct KeptKeys {
    std::mutex mutex;   // guards the list and every entry's idle contexts
    std::list<std::shared_ptr<KeptKey>> recent;   // most recently lent first
};

KeptKeys& keptKeys() {
    // Never destroyed: the contexts refer to providers that are unloaded at exit.
    static auto* kept = new KeptKeys;
    return *kept;
}

size_t slot(KeyUse use) { return use == KeyUse::verifySha256 ? 0 : 1; }

bool sameBytes(const Bytes& kept, std::span<const unsigned char> der) {
    return kept.size() == der.size() && std::memcmp(kept.data(), der.data(), der.size()) == 0;
}

}  // namespace

LentKeyContext::~LentKeyContext() {
    if (!ctx_ || !prepared_ || !key_) return;
    KeptKeys& kept = keptKeys();
    std::lock_guard lock(kept.mutex);
    EvpPkeyCtxHolder& idle = key_->idle[slot(use_)];
    if (!idle) idle = std::move(ctx_);
}

LentKeyContext lendKeyContext(std::span<const unsigned char> der, KeyUse use) {
    LentKeyContext lent;
    lent.use_ = use;
    if (der.empty()) return lent;
    KeptKeys& kept = keptKeys();
    {
        std::lock_guard lock(kept.mutex);
        for (auto it = kept.recent.begin(); it != kept.recent.end(); ++it) {
            if (!sameBytes((*it)->der, der)) continue;
            kept.recent.splice(kept.recent.begin(), kept.recent, it);
            lent.key_ = kept.recent.front();
            lent.ctx_ = std::move(lent.key_->idle[slot(use)]);
            break;
        }
    }
    if (lent.ctx_) {
        lent.prepared_ = true;
        return lent;
    }
    if (!lent.key_) {
        auto key = std::make_shared<KeptKey>();
        key->der.assign(der.begin(), der.end());
        key->cert = sharedDerCertificate(key->der);
        if (!key->cert) return lent;
        std::lock_guard lock(kept.mutex);
        kept.recent.push_front(key);
        if (kept.recent.size() > kKeysKept) kept.recent.pop_back();
        lent.key_ = std::move(key);
    }
    EVP_PKEY* publicKey = X509_get0_pubkey(lent.key_->cert.get());
    if (publicKey) lent.ctx_.reset(EVP_PKEY_CTX_new(publicKey, nullptr));
    return lent;
}

}  // namespace Nbc
