#include <gtest/gtest.h>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"

#include <openssl/rsa.h>

#include <cstdlib>

namespace pki = testsupport::pki;

TEST(BridgeExports, CertificateDetailsFromDerAndFromBase64Text) {
    pki::TestPki testPki;
    const pki::Bytes der = pki::certDer(testPki.user.cert.get());

    CertDetails fromDer;
    ASSERT_EQ(nbridgeGetCertDetailsByteBuffer(Meridane::Util::ByteBuffer(der.data(), static_cast<int>(der.size())),
                                              fromDer),
              0);
    EXPECT_NE(fromDer.subject.find("CN="), std::string::npos);

    CertDetails fromText;
    ASSERT_EQ(nbridgeGetCertDetails(Meridane::Util::String(pki::base64(der).c_str()), fromText), 0);
    EXPECT_EQ(fromText.subject, fromDer.subject);
    EXPECT_EQ(fromText.serialNumber, fromDer.serialNumber);
    EXPECT_EQ(fromText.thumbprint, fromDer.thumbprint);

    const struct {
        const char16_t* text;
        int result;
    } failures[] = {
        {u"", 7},
        {u"MIIB\u4E2D", 20},   // outside the ANSI code page
        {u"-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n", 20},
    };
    for (const auto& f : failures) {
        CertDetails none;
        EXPECT_EQ(nbridgeGetCertDetails(Meridane::Util::String(f.text), none), f.result);
        EXPECT_TRUE(none.subject.empty());
    }
}

TEST(BridgeExports, CertificateStatusIsDescribedWithItsCodes) {
    Meridane::Crypto::CertStatus status;
    status.revocationMode = 0;
    status.expired = 2;
    status.signatureInvalid = 1;
    Meridane::Util::String text(u"stale");
    std::vector<int> codes{99};
    Get_Cert_Status(status, text, codes);
    EXPECT_EQ(codes, (std::vector<int>{31, 34}));
    EXPECT_FALSE(Meridane::Util::String(u"stale") == text);
}

// A hash token counts only whole: the bare root element is junk to both readers of hash tokens, never a
// token with empty fields.
TEST(BridgeExports, ABareHashTokenIsReadAsNothing) {
    const std::string bare = "PHNpZ25lZC1oYXNoLXRva2VuLz4=";  // "<signed-hash-token/>"
    std::vector<std::pair<std::string, std::string>> fields;
    std::string err;
    int code = 0;
    Res_Hash(bare, fields, err, code);
    EXPECT_EQ(err, "Fail to parse the xml");
    EXPECT_EQ(code, 99);
    EXPECT_TRUE(fields.empty());

    CControl* control = nullptr;
    Before_Load(control);
    std::string text = bare;
    Meridane::Util::ByteBuffer token;
    unsigned int count = 7;
    Res_Hash1(control, text, token, count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(token.empty());
    End_Session(control);
}

TEST(BridgeExports, HttpGetAndPrivateDecryptAnswerForReal) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    testsupport::http::LoopbackHttpServer server;
    server.route("/cdut", testsupport::http::HttpResponse::ok("header.payload.signature"));
    std::vector<char> body;
    ASSERT_EQ(nbridgeHttpGet(server.url("/cdut").c_str(), nullptr, body), 0);
    EXPECT_EQ(std::string(body.begin(), body.end()), "header.payload.signature");
    EXPECT_EQ(nbridgeHttpGet(server.url("/missing").c_str(), nullptr, body), -1);

    pki::Key key = pki::pooledRsaKey(0);
    const std::string pem = pki::keyPem(key.get());
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    const std::string secret = "-----BEGIN PRIVATE KEY-----";
    unsigned char cipher[256];
    size_t n = sizeof cipher;
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cipher, &n, reinterpret_cast<const unsigned char*>(secret.data()),
                               secret.size()),
              1);
    std::vector<unsigned char> plain;
    ASSERT_EQ(nbridgePrivateDecrypt(pem.c_str(), nullptr, cipher, static_cast<unsigned>(n), plain), 0);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);
    EXPECT_EQ(nbridgePrivateDecrypt("no key", nullptr, cipher, static_cast<unsigned>(n), plain), -1);
    EXPECT_EQ(nbridgePrivateDecrypt(pki::keyPem(pki::pooledRsaKey(1).get()).c_str(), nullptr, cipher,
                                    static_cast<unsigned>(n), plain),
              -8);
}
