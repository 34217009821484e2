#pragma once
// One run of OpenSSL's verifier whose callback records every finding and lets the run go on, shared by
// the chain engine and the certificate services so that both judge a run that stopped the same way.
#include <openssl/x509_vfy.h>

namespace platform::crypt {

enum class VerifyEnd {
    kCompleted,   // every check ran: the findings are what the callback recorded
    kStopped,     // the run ended early, or never started: the findings describe part of the chain at most
};

// Runs X509_verify_cert on `ctx` (initialised, with its target set) with `record` as its verify callback;
// `record` records each failure it is told of and returns 1. OpenSSL may still stop without telling it
// (a public key that does not decode right under a trusted certificate, a failed allocation): such a run
// ends kStopped, as does a null context, and the caller must count it as a failure of its own, never as a
// clean chain. Leaves no OpenSSL error behind.
VerifyEnd verifyAndRecord(X509_STORE_CTX* ctx, X509_STORE_CTX_verify_cb record);

}  // namespace platform::crypt
