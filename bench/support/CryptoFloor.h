#pragma once
// The crypto floor of a ceremony: the private-key, public-key and digest operations the server does for
// it and one TLS handshake, done by plain OpenSSL in this process with keys and stores made ready
// beforehand. What the server does beyond this is its own overhead.
#include <openssl/decoder.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "tests/support/pki/TestPki.h"

namespace bench {

// The operations of one ceremony.
struct CeremonyOperations {
    int keyDecodes = 0;          // the user's key decoded afresh from its stored form (PKCS#8 DER); the
                                 // signatures and key checks after it use that new key object, so they pay
                                 // what OpenSSL sets up at a key's first private operation
    int userSignatures = 0;      // a digest signed with the user's key
    int keyChecks = 0;           // the user's key checked against its certificate: a sample signed and verified
    int tokenVerifications = 0;  // a signed token of the server product verified
    int publicEncryptions = 0;   // one block of the signature encrypted for the server product
    int chainVerifications = 0;  // a certificate verified with its chain and CRLs
    int digests = 0;             // the client data hash of an approval
};
// What the protocol needs, no more: per approval one user signature, a verification of each token received
// (the approval token and the hash token), the signature encrypted for the server product in
// `blocksPerSignature` blocks, and its digest; per ceremony one decode of the user's key (no key outlives its
// ceremony), one key check and two chain verifications (the user's certificate and the server product's
// signer).
CeremonyOperations protocolOperations(int approvals, int blocksPerSignature);
// What the product did per approval when the benchmarks were first written: the key opened and checked for
// every signature, both chains verified again for every token. Kept as a second column for comparison.
CeremonyOperations productOperations(int approvals, int blocksPerSignature);

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* d) const { OSSL_DECODER_CTX_free(d); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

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
    ~CryptoFloor();
    CryptoFloor(const CryptoFloor&) = delete;
    CryptoFloor& operator=(const CryptoFloor&) = delete;

    // Seconds for the operations plus one handshake; negative when an operation failed.
    double seconds(const CeremonyOperations& ops);
    // PKCS#1 v1.5 blocks the user's signature takes when encrypted with the server product's key.
    int blocksPerSignature() const;
    // Seconds the client of one TLS handshake on loopback (TCP connect included) waits for the server's end:
    // its wall time less the client's own CPU time, as the ceremony's figure leaves out the page's; negative
    // on failure.
    double handshake();

private:
    // A new key object from the stored form; nullptr when it does not decode.
    PkeyPtr decodeUserKey();

    const testsupport::pki::TestPki& pki_;
    BareVerifier verifier_;
    // The user's key as the import stores it, and one decoder kept for it, as a program would keep it.
    testsupport::pki::Bytes userKeyDer_;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> decoder_;
    EVP_PKEY* decoded_ = nullptr;   // where the decoder puts each key
    testsupport::pki::Bytes tokenData_, tokenSignature_, userDigest_;
    std::unique_ptr<SSL_CTX, SslCtxFree> serverCtx_, clientCtx_;
};

}  // namespace bench
