#pragma once
// The certificate chain the server sends in its handshakes, built once from the TLS context's store.
#include <openssl/ssl.h>

namespace Server {

// Builds the chain of the context's certificate now, the root included, so that OpenSSL does not build
// (and verify) it again at every handshake; the chain sent is the one it would have built. A chain given
// with the certificate is left as it is. False when no chain could be built: each handshake then builds
// its own, as before.
bool buildServedChain(SSL_CTX* ctx);

}  // namespace Server
