#include "platform/crypt/VerifyRun.h"

#include <openssl/err.h>

namespace platform::crypt {

VerifyEnd verifyAndRecord(X509_STORE_CTX* ctx, X509_STORE_CTX_verify_cb record) {
    if (!ctx || !X509_STORE_CTX_get0_cert(ctx)) {
        ERR_clear_error();
        return VerifyEnd::kStopped;
    }
    X509_STORE_CTX_set_verify_cb(ctx, record);
    // With a callback that always goes on, only a stop gives anything but 1.
    const int verified = X509_verify_cert(ctx);
    ERR_clear_error();
    return verified == 1 ? VerifyEnd::kCompleted : VerifyEnd::kStopped;
}

}  // namespace platform::crypt
