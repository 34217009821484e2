/*
 * Checks the certificate services' free functions for downloads, private key loading, RSA
 * encryption and decryption, hashing, random bytes and signatures, and then the bridge's
 * formatting wrapper. The helpers build keys, cipher text and signatures with OpenSSL directly, so
 * a result is compared with something the function under test did not make. A return of 0 means
 * the call did its work and a negative value that it could not; verdicts and data come back
 * through output arguments. The fixture captures the log for each of its tests, while the threaded
 * test and the wrapper's test stand outside it and manage without that capture.
 */
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "tests/project/xol/control/nativebridgecrypto/LogCapture.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/http/SilentServer.h"
#include "tests/support/memory/FreedMemoryWatch.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"

namespace {
namespace pki = testsupport::pki;
using Meridane::Util::ByteBuffer;
using testsupport::http::HttpRequest;
using testsupport::http::HttpResponse;
using testsupport::http::LoopbackHttpServer;

ByteBuffer buffer(const pki::Bytes& b) { return ByteBuffer(b.data(), static_cast<int>(b.size())); }
// An empty ByteBuffer is turned into empty Bytes before its data and end pointers are used as a
// range.
pki::Bytes bytesOf(const ByteBuffer& b) { return b.empty() ? pki::Bytes() : pki::Bytes(b.data(), b.end()); }

// Writes the key as PKCS#8 PEM, encrypted with AES-256-CBC under the phrase. The memory BIO owns
// the bytes that BIO_get_mem_data points to, so they are copied into the string before the BIO is
// freed on return.
std::string encryptedPem(const pki::Key& key, const char* phrase) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), phrase, static_cast<int>(strlen(phrase)),
                                  nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// Encrypts one block in OpenSSL's two-call pattern: with a null output the first call only gives
// the room needed, the second writes and sets the real size. With a 256-byte block and OpenSSL's
// default OAEP hash, SHA-1, the plain text may have at most 256 - 42 = 214 bytes, so the parts of
// up to 150 bytes used below fit.
std::vector<unsigned char> oaepEncrypt(const pki::Key& key, const std::vector<unsigned char>& plain) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    size_t n = 0;
    EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size());
    std::vector<unsigned char> out(n);
    EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(), plain.size());
    out.resize(n);
    return out;
}

// Signs in one call. n goes in as the capacity and comes out as the length used; 512 bytes are
// enough for RSA keys of up to 4096 bits.
ByteBuffer signSha256(const pki::Key& key, const char* data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get());
    unsigned char sig[512];
    size_t n = sizeof sig;
    EVP_DigestSign(md.get(), sig, &n, reinterpret_cast<const unsigned char*>(data), strlen(data));
    return ByteBuffer(sig, static_cast<int>(n));
}

class NbcFunctionsTest : public testing::Test {
protected:
    // Keeps requests to the loopback servers away from a proxy named in the environment. The last
    // argument replaces a value that is already set.
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
    // Belongs to the fixture object, which GoogleTest builds anew for each test, so no test sees
    // the lines of another.
    nbctest::LogCapture log;
};

TEST_F(NbcFunctionsTest, HttpGetGivesTheBodyOfA2xxAnswerOnly) {
    LoopbackHttpServer server;
    server.route("/cdut", [](const HttpRequest& r) { return HttpResponse::ok("token|" + r.body); });
    server.route("/gone", HttpResponse::status_(500, "error page"));
    std::vector<char> body;
    ASSERT_EQ(nbcHttpGet(server.url("/cdut").c_str(), nullptr, body), 0);
    // The route echoes the request body after the bar, so nothing following it shows that the GET
    // carried no body.
    EXPECT_EQ(std::string(body.begin(), body.end()), "token|");
    std::vector<char> failed;
    EXPECT_EQ(nbcHttpGet(server.url("/gone").c_str(), nullptr, failed), -1);
    EXPECT_EQ(server.requestCount(), 2u);
    // A null URL is refused before any connection: the request count stays at 2.
    EXPECT_EQ(nbcHttpGet(nullptr, nullptr, failed), -1);
    EXPECT_EQ(server.requestCount(), 2u);
}

// A caller's deadline bounds a download outside any validation too (the CDUT's, for an update run).
TEST_F(NbcFunctionsTest, HttpGetEndsByTheCallersDeadline) {
    testsupport::http::SilentServer silent;
    const std::string url = "http://" + silent.hostPort() + "/qiv/CDUT.txt";
    // The download runs on a thread of its own so that the wait for it can be bounded. Capturing
    // url by reference is sound because done is declared after it, and the destructor of a future
    // from std::async waits for the call to end.
    auto done = std::async(std::launch::async, [&url] {
        Nbc::CallerDeadlineScope deadline(1500);
        std::vector<char> body;
        return nbcHttpGet(url.c_str(), nullptr, body);
    });
    // Far below the HTTP layer's own limit (60 s).
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(done.get(), -1);
    // Exactly one connection shows that the call did reach the server, and did not try again once
    // its time was up.
    EXPECT_EQ(silent.connectionCount(), 1u);
}

TEST_F(NbcFunctionsTest, AnEncryptedKeyLoadsWithItsPhraseAndNeverPrompts) {
    pki::Key key = pki::pooledRsaKey(0);
    std::string pem = encryptedPem(key, "secret phrase");
    PrivateKeyHolder holder;
    ASSERT_EQ(load_private_key(pem.c_str(), "secret phrase", holder), 0);
    // EVP_PKEY_eq also returns negative values, for keys it cannot compare, so the result is
    // checked against 1 and not merely for being non-zero.
    EXPECT_EQ(EVP_PKEY_eq(holder.get(), key.get()), 1);
    EXPECT_TRUE(log.contains(4, "| NB CRYPTO | Private key loaded.\n"));
    // Without a phrase (stdin may be a terminal) and with a wrong one: a failure, not a question.
    for (const char* phrase : {static_cast<const char*>(nullptr), "wrong"}) {
        // A new holder for each attempt shows that a failed load leaves it empty.
        PrivateKeyHolder other;
        EXPECT_EQ(load_private_key(pem.c_str(), phrase, other), -1);
        EXPECT_EQ(other.get(), nullptr);
    }
    EXPECT_TRUE(log.containsText("Error loading private key. Error: ["));
    PrivateKeyHolder plain;
    // A key in plain PEM needs no phrase, so null is accepted here. Text that is not PEM and a
    // null text both give -1.
    EXPECT_EQ(load_private_key(pki::keyPem(key.get()).c_str(), nullptr, plain), 0);
    PrivateKeyHolder none;
    EXPECT_EQ(load_private_key("not a key", "x", none), -1);
    EXPECT_EQ(load_private_key(nullptr, "x", none), -1);
}

TEST_F(NbcFunctionsTest, PrivateDecryptJoinsBlocksAndReportsItsCodes) {
    pki::Key key = pki::pooledRsaKey(0);
    std::vector<unsigned char> a(100, 'a'), b(50, 'b');
    std::vector<unsigned char> in = oaepEncrypt(key, a), second = oaepEncrypt(key, b);
    // One RSA block is 256 bytes whatever the plain text's length, so the 100 and 50 bytes become
    // 512 bytes once joined, and decryption has to split them at 256.
    ASSERT_EQ(in.size(), 256u);
    in.insert(in.end(), second.begin(), second.end());
    // Starts with three bytes to show that the output is replaced and not appended to: 150 bytes
    // are expected, not 153.
    std::vector<unsigned char> out{1, 2, 3};
    ASSERT_EQ(private_decrypt(in, key.get(), out), 0);
    std::vector<unsigned char> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(out, expected);

    std::vector<unsigned char> wrong;
    // The codes tell the causes apart: -8 when a block does not decrypt, -1 for a null key and,
    // below, -3 for an EC key.
    EXPECT_EQ(private_decrypt(in, pki::pooledRsaKey(1).get(), wrong), -8);
    EXPECT_TRUE(wrong.empty());
    EXPECT_EQ(private_decrypt(in, nullptr, out), -1);
    // Empty input is a success, and it clears the 150 bytes that out still held.
    EXPECT_EQ(private_decrypt({}, key.get(), out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(private_decrypt(in, pki::pooledEcKey(0).get(), out), -3);
    // A truncated last block fails without losing the block before it.
    std::vector<unsigned char> cut(in.begin(), in.end() - 10);
    // 512 - 10 leaves 502 bytes: the first 256 decrypt to the 100 bytes of a, the other 246 are no
    // full block. The result is -8, yet out keeps a, so a caller must look at the code and not at
    // whether there is output.
    EXPECT_EQ(private_decrypt(cut, key.get(), out), -8);
    EXPECT_EQ(out, a);
}

// The plain text (a TLS private key) never goes back to the heap in pieces: the output does not grow block by
// block, and the block buffer is cleared.
TEST_F(NbcFunctionsTest, PrivateDecryptLeavesNoPlainTextInFreedMemory) {
    pki::Key key = pki::pooledRsaKey(0);
    // The marker has 28 characters, and sizeof also counts the closing null, hence the - 1 below.
    // The loop adds it while the total stays within 150, which gives 5 copies or 140 bytes, all of
    // them recognisable text.
    static constexpr char kFirstBlock[] = "first-block-of-a-secret-key|";
    std::vector<unsigned char> first, second(150, 'b'), third(150, 'c');
    while (first.size() + sizeof kFirstBlock - 1 <= 150) first.insert(first.end(), kFirstBlock, kFirstBlock + sizeof kFirstBlock - 1);
    std::vector<unsigned char> in;
    // Three blocks, so that an output growing block by block would have to reallocate and would
    // free a buffer that still holds the first block's text.
    for (const auto* plain : {&first, &second, &third}) {
        std::vector<unsigned char> block = oaepEncrypt(key, *plain);
        in.insert(in.end(), block.begin(), block.end());
    }
    std::vector<unsigned char> out;
    size_t leftBehind = 0;
    {
        // The watch covers just the decryption, and its count is read before it ends. leftBehind
        // is declared outside the scope so that the checks can run after the watch is gone.
        testsupport::memory::FreedMemoryWatch watch(kFirstBlock);
        ASSERT_EQ(private_decrypt(in, key.get(), out), 0);
        leftBehind = watch.totalHits();
    }
    EXPECT_EQ(out.size(), first.size() + second.size() + third.size());
    EXPECT_EQ(leftBehind, 0u);
}

TEST_F(NbcFunctionsTest, PublicEncryptWritesOneBlockPerKeySizeLessEleven) {
    pki::TestPki testPki;
    pki::Bytes der = pki::certDer(testPki.user.cert.get());
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte block holds 245. 490 = 2 * 245
    // fills exactly two blocks, which makes 512 bytes of output.
    std::vector<unsigned char> data(490);
    // The values wrap after 255, so the two halves differ: the first starts with 0, the second
    // with 245. Swapped or repeated blocks would therefore show in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    ByteBuffer out;
    ASSERT_EQ(nbcPublicEncrypt(buffer(data), buffer(der), out), 0);
    ASSERT_EQ(out.size(), 512);
    // Each block decrypts with the user's key to its part of the data.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(testPki.user.key.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    std::vector<unsigned char> joined;
    for (int block = 0; block < 2; ++block) {
        unsigned char plain[256];
        // n is the capacity going in and the length coming out, so it has to be set again for each
        // block.
        size_t n = sizeof plain;
        ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain, &n, out.data() + block * 256, 256), 1);
        EXPECT_EQ(n, 245u);
        joined.insert(joined.end(), plain, plain + n);
    }
    EXPECT_EQ(joined, data);

    ByteBuffer none;
    // No data is a success without output, whereas bytes that are no certificate give -1 and a
    // line in the log.
    EXPECT_EQ(nbcPublicEncrypt(ByteBuffer(), buffer(der), none), 0);
    EXPECT_TRUE(none.empty());
    pki::Bytes garbage{0x30, 0x03, 1, 2, 3};
    EXPECT_EQ(nbcPublicEncrypt(buffer(data), buffer(garbage), none), -1);
    EXPECT_TRUE(log.containsText("Error while trying to encrypt the signed hash."));
}

TEST_F(NbcFunctionsTest, HashRandomAndSignatureCheck) {
    ByteBuffer digest;
    ASSERT_EQ(nbcHash(ByteBuffer("abc", 3), digest), 0);
    // A fixed digest of the three bytes in Base64. The 44 characters stand for 32 bytes, and a
    // change of algorithm would show here.
    EXPECT_EQ(pki::base64(bytesOf(digest)), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    // Empty input is an error here, unlike in nbcPublicEncrypt, which takes it as a success.
    EXPECT_EQ(nbcHash(ByteBuffer(), digest), -1);
    ByteBuffer random;
    ASSERT_EQ(nbcRandom(32, random), 0);
    EXPECT_EQ(random.size(), 32);

    pki::TestPki testPki;
    pki::Bytes der = pki::certDer(testPki.user.cert.get());
    const ByteBuffer signature = signSha256(testPki.user.key, "data");
    bool valid = false;
    // The return value and the verdict are separate: 0 says that the check ran, valid says whether
    // the signature matches. One changed byte gives 0 with false, while an empty signature cannot
    // be checked and gives -1. Callers have to look at both.
    EXPECT_EQ(nbcValidateSignature(signature, ByteBuffer("data", 4), buffer(der), valid), 0);
    EXPECT_TRUE(valid);
    EXPECT_EQ(nbcValidateSignature(signature, ByteBuffer("datA", 4), buffer(der), valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(nbcValidateSignature(ByteBuffer(), ByteBuffer("data", 4), buffer(der), valid), -1);
}

// The services keep decoded certificates and ready key contexts between calls: each call must still use
// the key of the certificate it is given, whichever was used before.
TEST_F(NbcFunctionsTest, EachCallUsesTheKeyOfItsOwnCertificate) {
    pki::TestPki testPki;
    const pki::Entity* entities[] = {&testPki.user, &testPki.serverProductSigner};
    const std::vector<unsigned char> data{'s', 'e', 'c', 'r', 'e', 't'};

    // Three rounds of two signers and two certificates make 12 checks. The certificate changes on
    // each inner step, so a call always follows one that used the other key, and from the second
    // round on both certificates have been seen before.
    for (int round = 0; round < 3; ++round) {
        for (const pki::Entity* signer : entities) {
            const ByteBuffer signature = signSha256(signer->key, "data");
            for (const pki::Entity* entity : entities) {
                SCOPED_TRACE(testing::Message() << round << (signer == entity ? " own key" : " other key"));
                const pki::Bytes der = pki::certDer(entity->cert.get());
                // Starts as the opposite of the expected verdict, so a call that left it untouched
                // would fail the check.
                bool valid = signer != entity;
                ASSERT_EQ(nbcValidateSignature(signature, ByteBuffer("data", 4), buffer(der), valid), 0);
                EXPECT_EQ(valid, signer == entity);

                ByteBuffer out;
                ASSERT_EQ(nbcPublicEncrypt(buffer(data), buffer(der), out), 0);
                std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
                    EVP_PKEY_CTX_new(entity->key.get(), nullptr), EVP_PKEY_CTX_free);
                EVP_PKEY_decrypt_init(ctx.get());
                EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
                // The cipher text's size is an upper bound for the plain text. plainSize then
                // shrinks to the 6 bytes of data, and the vector is cut to match before the
                // comparison.
                std::vector<unsigned char> plain(static_cast<size_t>(out.size()));
                size_t plainSize = plain.size();
                ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainSize, out.data(), out.size()), 1);
                plain.resize(plainSize);
                EXPECT_EQ(plain, data);
            }
        }
    }
}

// Calls from several threads at once, on the same keys, each get the verdict of their own signature.
// (No log capture here: its list is for one thread.)
TEST(NbcFunctionsConcurrency, ChecksOfOneKeyAtOnceKeepTheirOwnVerdicts) {
    pki::TestPki testPki;
    const pki::Bytes userDer = pki::certDer(testPki.user.cert.get());
    const pki::Bytes signerDer = pki::certDer(testPki.serverProductSigner.cert.get());
    const ByteBuffer byUser = signSha256(testPki.user.key, "data");
    const ByteBuffer bySigner = signSha256(testPki.serverProductSigner.key, "data");
    // The threads share the certificates and signatures by reference and only read them. Failures
    // are counted and returned, so the main thread does the reporting.
    auto checks = [&](int thread) {
        int wrong = 0;
        for (int i = 0; i < 100; ++i) {
            // The two flags change at different speeds, so four steps cover all combinations. For
            // thread 0, i = 0 to 3 gives own and underUser as true/true, false/true, true/false
            // and false/false.
            const bool own = (i + thread) % 2 == 0;
            const bool underUser = (i / 2 + thread) % 2 == 0;
            // Picks the signature that makes own true or false for the chosen certificate. With
            // own and underUser both false this is the user's signature checked under the other
            // signer's certificate, which must not be valid.
            const ByteBuffer& signature = own == underUser ? byUser : bySigner;
            bool valid = false;
            if (nbcValidateSignature(signature, ByteBuffer("data", 4), buffer(underUser ? userDer : signerDer), valid) != 0 ||
                valid != own)
                ++wrong;
        }
        return wrong;
    };
    // std::launch::async forces real threads; without it the calls could be put off until get and
    // run one after the other.
    std::vector<std::future<int>> threads;
    for (int t = 0; t < 4; ++t) threads.push_back(std::async(std::launch::async, checks, t));
    for (auto& t : threads) EXPECT_EQ(t.get(), 0);
}

}  // namespace

#include "project/xol/control/bridgestate/FormattingWrapper.h"

namespace {

// Without the fixture, the test itself has to empty the shared list before and after, and to take
// the target away again.
TEST(FormattingWrapper, WritesFormattedLinesAndNothingForEmptyText) {
    nbctest::capturedLines().clear();
    Bridge::setFormattingTarget(nbctest::captureLine);
    // What counts is the formatted result: a format that yields no text writes no line, and
    // neither does an empty or a null format.
    Bridge::formattingWrapper(3, "%s", "");
    Bridge::formattingWrapper(1, "");
    Bridge::formattingWrapper(2, nullptr);
    Bridge::formattingWrapper(3, "a %d line\n", 1);
    Bridge::setFormattingTarget(nullptr);
    ASSERT_EQ(nbctest::capturedLines().size(), 1u);
    // captureLine stores the level as it gets it, so the change from 3 to 4 was made by the
    // wrapper.
    EXPECT_EQ(nbctest::capturedLines()[0].level, 4);
    EXPECT_EQ(nbctest::capturedLines()[0].text, "a 1 line\n");
    nbctest::capturedLines().clear();
}

}  // namespace
