#pragma once
// Contexts for one use of a certificate's public key, prepared once and lent to each call.
//
// Making a context walks OpenSSL's name map and initialising it fetches the algorithm; the server
// product's certificate comes back for every token, so a context made ready once (algorithm, padding,
// digest) is kept by the certificate's DER bytes and lent again. Only what the DER alone gives is kept:
// public keys. A lent context belongs to its borrower until it is given back; a second borrower of the
// same key at the same time gets a fresh one.
#include <memory>
#include <span>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"

namespace Nbc {

enum class KeyUse { verifySha256, encryptPkcs1 };

struct KeptKey;

class LentKeyContext {
public:
    LentKeyContext() = default;
    LentKeyContext(LentKeyContext&&) noexcept = default;
    LentKeyContext& operator=(LentKeyContext&&) noexcept = delete;
    // Gives a prepared context back to be kept; an unprepared one is freed.
    ~LentKeyContext();

    EVP_PKEY_CTX* get() const { return ctx_.get(); }
    explicit operator bool() const { return static_cast<bool>(ctx_); }
    // False for a fresh context: the borrower initialises it for its use, then calls setPrepared().
    bool prepared() const { return prepared_; }
    void setPrepared() { prepared_ = true; }

private:
    friend LentKeyContext lendKeyContext(std::span<const unsigned char> der, KeyUse use);
    std::shared_ptr<KeptKey> key_;
    KeyUse use_ = KeyUse::verifySha256;
    EvpPkeyCtxHolder ctx_;
    bool prepared_ = false;
};

// A context for `use` of the public key of the DER certificate: one kept for it, or a fresh one. Empty
// when the bytes hold no certificate or no context can be made (OpenSSL's errors left queued).
LentKeyContext lendKeyContext(std::span<const unsigned char> der, KeyUse use);

}  // namespace Nbc
