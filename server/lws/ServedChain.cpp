#include "server/lws/ServedChain.h"

#include <openssl/err.h>

namespace Server {

bool buildServedChain(SSL_CTX* ctx) {
    if (!ctx) return false;
    // A chain given with the certificate is sent as it is: no handshake looks for one then.
    STACK_OF(X509)* given = nullptr;
    STACK_OF(X509)* extra = nullptr;
    SSL_CTX_get0_chain_certs(ctx, &given);
    SSL_CTX_get_extra_chain_certs_only(ctx, &extra);
    if (sk_X509_num(given) > 0 || sk_X509_num(extra) > 0) return true;
    // As a handshake would: the verification's verdict does not matter, only the chain it finds.
    const bool built =
        SSL_CTX_build_cert_chain(ctx, SSL_BUILD_CHAIN_FLAG_IGNORE_ERROR | SSL_BUILD_CHAIN_FLAG_CLEAR_ERROR) > 0;
    // A chain of the certificate alone is what a handshake would send too: none is looked for again.
    if (built) SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
    ERR_clear_error();
    return built;
}

}  // namespace Server
