// The chain the server sends is built once when its TLS context is made, and a client sees the same chain
// it saw when every handshake built its own.
#include "server/lws/ServedChain.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"

namespace {

namespace pki = testsupport::pki;

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

const pki::TestPki& testPki() {
    static pki::TestPki p;
    return p;
}

std::string commonName(X509* cert) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    return name;
}

// A server context with `leaf` and its key, `given` as its own chain, `held` in its verify store.
CtxPtr serverContext(const pki::Entity& leaf, const std::vector<X509*>& given, const std::vector<X509*>& held) {
    CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate(ctx.get(), leaf.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), leaf.key.get()) != 1)
        return nullptr;
    for (X509* c : given)
        if (SSL_CTX_add1_chain_cert(ctx.get(), c) != 1) return nullptr;
    for (X509* c : held) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), c);
    return ctx;
}

// The common names of the chain a client is sent, leaf first; empty when the handshake fails.
std::vector<std::string> chainSent(SSL_CTX* serverCtx) {
    CtxPtr clientCtx(SSL_CTX_new(TLS_client_method()));
    SslPtr server(SSL_new(serverCtx)), client(SSL_new(clientCtx.get()));
    BIO *serverSide = nullptr, *clientSide = nullptr;
    if (!server || !client || BIO_new_bio_pair(&serverSide, 0, &clientSide, 0) != 1) return {};
    SSL_set_bio(server.get(), serverSide, serverSide);
    SSL_set_bio(client.get(), clientSide, clientSide);
    SSL_set_accept_state(server.get());
    SSL_set_connect_state(client.get());
    bool serverDone = false, clientDone = false;
    for (int round = 0; round < 20 && !(serverDone && clientDone); ++round) {
        if (!clientDone) clientDone = SSL_do_handshake(client.get()) == 1;
        if (!serverDone) serverDone = SSL_do_handshake(server.get()) == 1;
    }
    std::vector<std::string> names;
    if (!serverDone || !clientDone) return names;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.get());
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) names.push_back(commonName(sk_X509_value(chain, i)));
    return names;
}

TEST(ServedChain, IsTheChainEachHandshakeWouldHaveBuiltAndIsNotLookedForAgain) {
    const pki::TestPki& p = testPki();
    const pki::Entity underIntermediate = p.issueTlsServer();
    const pki::Entity underRoot = p.issue(p.leafSpec("Under Root", {0x51, 0x01}), pki::pooledRsaKey(3), &p.root);
    struct Row {
        const char* what;
        const pki::Entity& leaf;
        std::vector<X509*> given, held;
    } rows[] = {
        {"a chain up to a held root", underIntermediate, {}, {p.root.cert.get(), p.intermediate.cert.get()}},
        {"a leaf right under a held root", underRoot, {}, {p.root.cert.get()}},
        {"an issuer not held", underIntermediate, {}, {p.root.cert.get()}},
        {"a self-signed leaf", p.selfSigned, {}, {}},
        // Sent as given, without the held root a handshake would otherwise have added.
        {"a chain given with the certificate", underIntermediate, {p.intermediate.cert.get()}, {p.root.cert.get()}},
    };
    for (const Row& row : rows) {
        CtxPtr plain = serverContext(row.leaf, row.given, row.held), built = serverContext(row.leaf, row.given, row.held);
        ASSERT_TRUE(plain && built) << row.what;
        const std::vector<std::string> expected = chainSent(plain.get());
        ASSERT_FALSE(expected.empty()) << row.what;
        EXPECT_TRUE(Server::buildServedChain(built.get())) << row.what;
        EXPECT_EQ(chainSent(built.get()), expected) << row.what;
        // The store emptied after the build: a handshake that looked for the chain again would send less.
        SSL_CTX_set_cert_store(built.get(), X509_STORE_new());
        EXPECT_EQ(chainSent(built.get()), expected) << row.what;
    }
}

}  // namespace
