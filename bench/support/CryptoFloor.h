#pragma once
// The crypto floor of a ceremony: the private-key, public-key and digest operations the server does for
// it and one TLS handshake, done by plain OpenSSL in this process with keys and stores made ready
// beforehand. What the server does beyond this is its own overhead.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "tests/support/pki/TestPki.h"

namespace bench {

// The operations of one ceremony, counted from the product's ceremony code.
struct CeremonyOperations {
    int userSignatures = 0;      // per approval: the key check when the signing module opens, the hash
    int tokenVerifications = 0;  // each signed approval token and hash token, the key check's signature
    int publicEncryptions = 0;   // the signature encrypted for the server product, in blocks of key size - 11
    int chainVerifications = 0;  // the server product's certificate per token, the user's certificate once
    int digests = 0;             // the client data hash of each approval token the client signs
};
CeremonyOperations ceremonyOperations(int approvals);

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// The chain of the PKI's certificates as a bare verifier sees it: the root trusted, the intermediate
// untrusted, both CRLs, CRL checks on the whole chain.
class BareVerifier {
public:
    explicit BareVerifier(const testsupport::pki::TestPki& pki);
    bool verify(X509* cert) const;

private:
    std::unique_ptr<X509_STORE, StoreFree> store_;
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted_;
};

class CryptoFloor {
public:
    // `serverKey`/`serverCert`: the server product's signing key and certificate.
    CryptoFloor(const testsupport::pki::TestPki& pki, EVP_PKEY* serverKey);
    CryptoFloor(const CryptoFloor&) = delete;
    CryptoFloor& operator=(const CryptoFloor&) = delete;

    // Seconds for the operations plus one handshake; negative when an operation failed.
    double seconds(const CeremonyOperations& ops);
    // Seconds of one TLS handshake on loopback (TCP connect included); negative on failure.
    double handshake();

private:
    const testsupport::pki::TestPki& pki_;
    BareVerifier verifier_;
    testsupport::pki::Bytes tokenData_, tokenSignature_, userDigest_;
    std::unique_ptr<SSL_CTX, SslCtxFree> serverCtx_, clientCtx_;
};

}  // namespace bench
