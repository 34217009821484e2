/*
 * Times the bare OpenSSL work of a ceremony, as a floor to hold the product's time against.
 * `protocolOperations` and `productOperations` turn a number of approvals into operation counts,
 * and `CryptoFloor::seconds` performs those counts after one loopback TLS handshake. The
 * constructor prepares the keys, token, signature and decoder beforehand, so that their cost stays
 * out of the figure. A failed step makes the result negative instead of giving a time that is too
 * short.
 */
#include "bench/support/CryptoFloor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bench/support/BenchReport.h"
#include "tests/support/pki/Keys.h"

namespace bench {

namespace pki = testsupport::pki;

namespace {
// The size of a signed token's signed part as the stand-in makes them, near enough.
constexpr size_t kTokenBytes = 3000;

// These deleters let `unique_ptr` release OpenSSL objects on every return path, the early failures
// included.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// Owns one descriptor. Copying is deleted because two owners would close the same number twice,
// and a negative value, as from a failed `socket` or `accept`, is never closed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Signs a digest that is already computed: naming SHA-256 makes OpenSSL wrap the 32 bytes in the
// PKCS #1 structure without hashing them again. The first `EVP_PKEY_sign` call only asks for the
// largest size; the second writes the signature and sets the real length, hence the second resize.
bool signDigest(EVP_PKEY* key, const pki::Bytes& digest, pki::Bytes& signature) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &n, digest.data(), digest.size()) <= 0)
        return false;
    signature.resize(n);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &n, digest.data(), digest.size()) <= 0) return false;
    signature.resize(n);
    return true;
}

// Unlike `signDigest`, this hashes the data as part of signing. The call with a null buffer only
// reports the size.
bool signData(EVP_PKEY* key, const pki::Bytes& data, pki::Bytes& signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t n = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) <= 0 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) <= 0)
        return false;
    signature.resize(n);
    return EVP_DigestSign(ctx.get(), signature.data(), &n, data.data(), data.size()) > 0;
}

bool verifyData(EVP_PKEY* key, const pki::Bytes& data, const pki::Bytes& signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Only 1 means a good signature: 0 is a mismatch and a negative value is an error, so a plain
    // truth test would accept errors.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) > 0 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// PKCS #1 v1.5 padding takes at least 11 bytes, so `size` may be at most the key size less 11: 245
// bytes for a 2048-bit key.
bool encryptBlock(EVP_PKEY* key, const unsigned char* data, size_t size) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, data, size) <= 0)
        return false;
    pki::Bytes out(n);
    return EVP_PKEY_encrypt(ctx.get(), out.data(), &n, data, size) > 0;
}

pki::Bytes sha256(const pki::Bytes& data) {
    pki::Bytes digest(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sha256(), nullptr);
    return digest;
}

// The port is left at 0 so that the kernel picks a free one, and `getsockname` reads back which.
// Returns -1 on failure with nothing left open; otherwise the caller owns the descriptor.
int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// For 10 approvals at 2 blocks each: 1 key decode, 10 signatures, 1 key check, 20 token
// verifications, 20 encryptions, 2 chain verifications and 10 digests. The key check and the
// chains do not grow with the approvals.
CeremonyOperations protocolOperations(int approvals, int blocksPerSignature) {
    CeremonyOperations ops;
    ops.keyDecodes = 1;
    ops.userSignatures = approvals;
    ops.keyChecks = 1;
    ops.tokenVerifications = 2 * approvals;
    ops.publicEncryptions = blocksPerSignature * approvals;
    ops.chainVerifications = 2;
    ops.digests = approvals;
    return ops;
}

// Here the key checks and chains grow too: 10 approvals at 2 blocks give 10 key checks and 2 * 10
// + 1 = 21 chain verifications, against 1 and 2 in `protocolOperations`.
CeremonyOperations productOperations(int approvals, int blocksPerSignature) {
    CeremonyOperations ops;
    ops.userSignatures = approvals;
    ops.keyChecks = approvals;
    ops.tokenVerifications = 2 * approvals;
    ops.publicEncryptions = blocksPerSignature * approvals;
    ops.chainVerifications = 2 * approvals + 1;
    ops.digests = approvals;
    return ops;
}

BareVerifier::BareVerifier(const pki::TestPki& pki) : store_(X509_STORE_new()), untrusted_(sk_X509_new_null()) {
    X509_STORE_add_cert(store_.get(), pki.root.cert.get());
    X509_STORE_add_crl(store_.get(), pki.rootCrl.get());
    X509_STORE_add_crl(store_.get(), pki.intermediateCrl.get());
    // `CRL_CHECK` alone covers just the leaf, and `CRL_CHECK_ALL` has no effect without it.
    // Together they check the whole chain, which is why both CRLs are loaded.
    X509_STORE_set_flags(store_.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    // The push takes no reference, so the `pki` passed in must outlive this verifier.
    sk_X509_push(untrusted_.get(), pki.intermediate.cert.get());
}

// A store context serves one verification, so each call makes a new one over the shared store.
bool BareVerifier::verify(X509* cert) const {
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    return ctx && X509_STORE_CTX_init(ctx.get(), store_.get(), cert, untrusted_.get()) == 1 &&
           X509_verify_cert(ctx.get()) == 1;
}

CryptoFloor::CryptoFloor(const pki::TestPki& pki, EVP_PKEY* serverKey)
    : pki_(pki), verifier_(pki), serverCtx_(SSL_CTX_new(TLS_server_method())),
      clientCtx_(SSL_CTX_new(TLS_client_method())) {
    // The order matters: the signature and the digest are both taken over `tokenData_`. `seconds`
    // later verifies this signature against the certificate of `serverProductSigner`, so
    // `serverKey` must be that certificate's key.
    tokenData_.assign(kTokenBytes, 'x');
    signData(serverKey, tokenData_, tokenSignature_);
    userDigest_ = sha256(tokenData_);
    // A server certificate like the product's: RSA-2048 for localhost.
    pki::CertSpec spec = pki.leafSpec("localhost", {0x20, 0x02});
    spec.keyUsage = "critical,digitalSignature,keyEncipherment";
    spec.extendedKeyUsage = "serverAuth";
    spec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    const pki::Entity tls = pki.issue(spec, pki::makeRsaKey(2048));
    SSL_CTX_use_certificate(serverCtx_.get(), tls.cert.get());
    SSL_CTX_use_PrivateKey(serverCtx_.get(), tls.key.get());
    SSL_CTX_set_verify(clientCtx_.get(), SSL_VERIFY_NONE, nullptr);
    // Keeps the user's key as unencrypted PKCS #8 DER for `decodeUserKey`. If the conversion fails
    // `userKeyDer_` stays empty, and a floor that asks for a key decode then fails.
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> p8(EVP_PKEY2PKCS8(pki.user.key.get()));
    unsigned char* der = nullptr;
    const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der) : -1;
    if (n > 0) userKeyDer_.assign(der, der + n);
    OPENSSL_free(der);
    // The decoder keeps the address of `decoded_` and writes each key there, so this object must
    // stay where it is while the decoder is in use.
    decoder_.reset(OSSL_DECODER_CTX_new_for_pkey(&decoded_, "DER", "PrivateKeyInfo", "RSA", EVP_PKEY_KEYPAIR,
                                                 nullptr, nullptr));
}

CryptoFloor::~CryptoFloor() = default;

// Reuses the one decoder, which leaves its result in `decoded_`. `key` takes ownership before the
// outcome is checked, so a key from a failed run is freed too, and clearing `decoded_` leaves a
// single owner. Bytes left over after the key count as failure.
PkeyPtr CryptoFloor::decodeUserKey() {
    if (!decoder_ || userKeyDer_.empty()) return nullptr;
    decoded_ = nullptr;
    const unsigned char* p = userKeyDer_.data();
    size_t left = userKeyDer_.size();
    const int ok = OSSL_DECODER_from_data(decoder_.get(), &p, &left);
    PkeyPtr key(decoded_);
    decoded_ = nullptr;
    return ok == 1 && left == 0 ? std::move(key) : nullptr;
}

// Times one TCP connect and TLS handshake, less the CPU time of the client's end: 3.0 ms of wall
// time with 1.2 ms of client CPU gives 1.8 ms. The server's end runs in a thread that inherits the
// caller's CPU binding, so a bound caller has both ends on one CPU.
double CryptoFloor::handshake() {
    int port = 0;
    Fd listener(listenLoopback(port));
    if (listener.get() < 0) return -1;
    bool serverOk = false;
    std::thread server([&] {
        Fd peer(::accept(listener.get(), nullptr, nullptr));
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(serverCtx_.get()));
        if (peer.get() < 0 || !ssl) return;
        SSL_set_fd(ssl.get(), peer.get());
        serverOk = SSL_accept(ssl.get()) == 1;
        char byte = 0;
        SSL_read(ssl.get(), &byte, 1);  // the client's one byte: both ends are done
    });
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(clientCtx_.get()));
    bool ok = fd.get() >= 0 && ssl && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (ok) {
        SSL_set_fd(ssl.get(), fd.get());
        ok = SSL_connect(ssl.get()) == 1 && SSL_write(ssl.get(), "x", 1) == 1;
    }
    // Read before the join, so that it covers the client's work alone.
    const double clientCpu = threadCpuSeconds() - cpuStart;
    // A client that never connected leaves the thread blocked in `accept`; shutting the listener
    // down makes `accept` return, so that the join can finish.
    if (!ok) ::shutdown(listener.get(), SHUT_RDWR);
    // The join must come before `serverOk` is read, and before the locals the thread uses by
    // reference go away.
    server.join();
    const double seconds = secondsSince(start) - clientCpu;
    return ok && serverOk ? seconds : -1;
}

// Rounds up the number of encryption blocks that one signature fills. With 2048-bit keys on both
// sides a 256-byte signature goes into blocks of 256 - 11 = 245 bytes: (256 + 244) / 245 = 2.
int CryptoFloor::blocksPerSignature() const {
    const int signature = EVP_PKEY_get_size(pki_.user.key.get());
    const int block = EVP_PKEY_get_size(X509_get0_pubkey(pki_.serverProductSigner.cert.get())) - 11;
    return (signature + block - 1) / block;
}

double CryptoFloor::seconds(const CeremonyOperations& ops) {
    EVP_PKEY* serverPublic = X509_get0_pubkey(pki_.serverProductSigner.cert.get());
    const double tls = handshake();
    if (tls < 0) return -1;
    const auto start = Clock::now();
    bool ok = true;
    // A ceremony's own key: decoded here, its first signature sets up what OpenSSL keeps for a key.
    PkeyPtr fresh;
    // `fresh` is declared outside the loop because the signatures below still use the key. Without
    // a decode the fixture's own key is used instead.
    for (int i = 0; i < ops.keyDecodes; ++i) ok &= (fresh = decodeUserKey()) != nullptr;
    EVP_PKEY* userKey = fresh ? fresh.get() : pki_.user.key.get();
    pki::Bytes signature;
    for (int i = 0; i < ops.userSignatures; ++i) ok &= signDigest(userKey, userDigest_, signature);
    // A key check is a signature and its verification, so the 10 signatures and 1 check of
    // `protocolOperations` for 10 approvals come to 11 private-key operations.
    for (int i = 0; i < ops.keyChecks; ++i)
        ok &= signData(userKey, tokenData_, signature) && verifyData(userKey, tokenData_, signature);
    for (int i = 0; i < ops.tokenVerifications; ++i) ok &= verifyData(serverPublic, tokenData_, tokenSignature_);
    const size_t block = static_cast<size_t>(EVP_PKEY_get_size(serverPublic)) - 11;
    for (int i = 0; i < ops.publicEncryptions; ++i) ok &= encryptBlock(serverPublic, tokenData_.data(), block);
    // The first chain is the user's certificate and the rest are the server product's signer: a
    // count of 21 means 1 and 20.
    for (int i = 0; i < ops.chainVerifications; ++i)
        ok &= verifier_.verify(i == 0 ? pki_.user.cert.get() : pki_.serverProductSigner.cert.get());
    for (int i = 0; i < ops.digests; ++i) ok &= sha256(tokenData_).size() == 32;
    const double crypto = secondsSince(start);
    // `ok &=` lets the loops run on after a failure, and the whole measurement is then rejected
    // here.
    return ok ? tls + crypto : -1;
}

}  // namespace bench
