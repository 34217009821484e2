// What the server sees of a TLS connection's reads, on a real TLS pair in memory: the first server-side
// read starts the record, frames sent behind the HTTP request are judged, and a library that asks for
// pending bytes again and again without reading is told there are none, and its owner to drop it.
#include "server/lws/TlsReads.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Server::TlsReadEvent;
using Fault = Server::ClientFrameWatch::Fault;

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

// A server and a client joined by a BIO pair, handshake done.
struct TlsPair {
    KeyPtr key{EVP_EC_gen("P-256")};
    CertPtr cert{X509_new()};
    CtxPtr serverCtx{SSL_CTX_new(TLS_server_method())};
    CtxPtr clientCtx{SSL_CTX_new(TLS_client_method())};
    SslPtr server, client;

    bool open() {
        if (!key || !cert || !serverCtx || !clientCtx) return false;
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
        if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
        if (SSL_CTX_use_certificate(serverCtx.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(serverCtx.get(), key.get()) != 1)
            return false;
        SSL_CTX_set_verify(clientCtx.get(), SSL_VERIFY_NONE, nullptr);
        server.reset(SSL_new(serverCtx.get()));
        client.reset(SSL_new(clientCtx.get()));
        BIO *serverEnd = nullptr, *clientEnd = nullptr;
        if (!server || !client || BIO_new_bio_pair(&serverEnd, 0, &clientEnd, 0) != 1) return false;
        SSL_set_bio(server.get(), serverEnd, serverEnd);
        SSL_set_bio(client.get(), clientEnd, clientEnd);
        SSL_set_accept_state(server.get());
        SSL_set_connect_state(client.get());
        for (int i = 0; i < 20 && !(SSL_is_init_finished(server.get()) && SSL_is_init_finished(client.get())); ++i) {
            SSL_do_handshake(client.get());
            SSL_do_handshake(server.get());
        }
        return SSL_is_init_finished(server.get()) && SSL_is_init_finished(client.get());
    }
    bool clientSends(const std::string& bytes) {
        return SSL_write(client.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    int serverReads(size_t n) {
        std::vector<char> buf(n);
        return SSL_read(server.get(), buf.data(), static_cast<int>(n));
    }
};

struct Told {
    void* owner;
    TlsReadEvent event;
};
std::vector<Told> told;

class TlsReads : public ::testing::Test {
protected:
    void SetUp() override {
        told.clear();
        Server::setTlsReadNotice([](void* owner, TlsReadEvent event) { told.push_back({owner, event}); });
        ASSERT_TRUE(pair.open());
    }
    void TearDown() override { Server::setTlsReadNotice(nullptr); }
    TlsPair pair;
    int owner = 0;
};

const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n\r\n";
// An unmasked text frame "{}".
const std::string kUnmaskedFrame = std::string("\x81\x02{}", 4);
// A masked text frame of 8000 bytes, as a page sends it.
const std::string kMaskedFrame = std::string("\x81\xFE\x1F\x40\x11\x22\x33\x44", 8) + std::string(8000, 'x');

TEST_F(TlsReads, AnUnmaskedFrameBehindTheRequestIsJudgedAndItsOwnerTold) {
    ASSERT_TRUE(pair.clientSends(kRequest + kUnmaskedFrame));
    ASSERT_GT(pair.serverReads(kRequest.size()), 0);
    EXPECT_EQ(Server::clientFrameFault(pair.server.get()), Fault::None);   // the request alone
    Server::setTlsReadOwner(pair.server.get(), &owner);
    ASSERT_GT(pair.serverReads(64), 0);
    EXPECT_EQ(Server::clientFrameFault(pair.server.get()), Fault::Unmasked);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].owner, &owner);
    EXPECT_EQ(told[0].event, TlsReadEvent::FrameFault);
    // The client's side is never watched.
    EXPECT_EQ(Server::clientFrameFault(pair.client.get()), Fault::None);
}

TEST_F(TlsReads, ALibraryThatAsksForPendingBytesWithoutReadingIsStoppedAfterTheBound) {
    ASSERT_TRUE(pair.clientSends(kRequest + kMaskedFrame));
    ASSERT_GT(pair.serverReads(kRequest.size()), 0);
    Server::setTlsReadOwner(pair.server.get(), &owner);
    const int pending = SSL_pending(pair.server.get());
    ASSERT_GT(pending, 0);
    // The first ask came above; up to the bound, the truth.
    for (unsigned i = 1; i < Server::kPendingAsksWithoutRead; ++i) ASSERT_EQ(SSL_pending(pair.server.get()), pending);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(SSL_pending(pair.server.get()), 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].owner, &owner);
    EXPECT_EQ(told[0].event, TlsReadEvent::ReadStalled);
    EXPECT_EQ(SSL_pending(pair.server.get()), 0);
    EXPECT_EQ(told.size(), 1u);   // told once
}

TEST_F(TlsReads, AReadBetweenAsksStartsTheCountAgain) {
    ASSERT_TRUE(pair.clientSends(kRequest + kMaskedFrame));
    ASSERT_GT(pair.serverReads(kRequest.size()), 0);
    Server::setTlsReadOwner(pair.server.get(), &owner);
    for (int round = 0; round < 3; ++round) {
        for (unsigned i = 0; i < Server::kPendingAsksWithoutRead; ++i) ASSERT_GT(SSL_pending(pair.server.get()), 0);
        ASSERT_GT(pair.serverReads(10), 0);
    }
    EXPECT_TRUE(told.empty());
}

}  // namespace
