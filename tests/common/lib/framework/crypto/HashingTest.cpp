// Hashing, random and HMAC services of the CryptoAPI module, and the manager's MD5 digest creator.
#include <openssl/hmac.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/util/Digest.h"
#include "common/lib/framework/util/FrameworkStartup.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;

// Writes the high nibble of each byte first, so the byte 0x0b becomes "0b" and the result is twice
// as long as the buffer. The published vectors below are lower-case hex in the same order, so the
// two can be compared as plain strings.
std::string hex(const ByteBuffer& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < b.size(); ++i) {
        out += digits[b.data()[i] >> 4];
        out += digits[b.data()[i] & 15];
    }
    return out;
}

// Passes the length explicitly rather than relying on a terminator, so a key or message may hold
// any byte value.
ByteBuffer text(const std::string& s) { return ByteBuffer(s.data(), static_cast<int>(s.size())); }

class HashingTest : public CryptoTest {
protected:
    // GoogleTest builds a new fixture for each test, so this initializer opens a separate module
    // every time and no test inherits service state from another.
    SmartPtr<CAPIModule> module_ = CAPIModule::createVerifyContext(SmartPtr<IProfileReader>(), String(), 24, 0xF0000000u);
    template <typename T>
    SmartPtr<T> service(int id) {
        // The module hands out a general service pointer; the cast narrows it to the interface the
        // test asked for.
        return SmartPtr<T>::dynamic_from(module_->getService(id));
    }
};

TEST_F(HashingTest, DigestsMatchOpenSsl) {
    auto h = service<IHashing>(kHashing);
    // Identifiers 0 and 1 must both give SHA-1, and 4 is missing from the table because hashInit
    // rejects it, as checked further down.
    struct Case {
        int32_t alg;
        const char* name;
    } const cases[] = {{0, "SHA1"}, {1, "SHA1"}, {2, "MD5"}, {5, "SHA256"}, {6, "SHA384"}, {7, "SHA512"}};
    for (const auto& c : cases) {
        // One object serves all rows, so this also shows that hashInit starts afresh after the
        // previous row's digest was read.
        h->hashInit(c.alg);
        // The message goes in as two pieces, "ab" and "c", and must hash like the single "abc"
        // given to OpenSSL.
        h->hashUpdate(text("ab"));
        h->hashUpdate(text("c"));
        // 64 bytes hold the longest digest in the table, SHA-512; n receives the real length, for
        // example 20 for SHA-1.
        unsigned char md[64];
        unsigned int n = 0;
        EVP_Digest("abc", 3, md, &n, EVP_get_digestbyname(c.name), nullptr);
        EXPECT_EQ(h->getDigest(), ByteBuffer(md, static_cast<int>(n))) << c.name;
    }
    EXPECT_THROW(h->hashUpdate(text("more")), CAPIInternalFunctionFailedException);   // value read: no more data
    // A plain EXPECT_THROW could not look at the exception, and the rejected identifier it carries
    // is part of what is checked. ADD_FAILURE is reached when hashInit returns normally.
    try {
        h->hashInit(4);
        ADD_FAILURE();
    } catch (const UnsupportedAlgException& e) {
        EXPECT_EQ(e.algorithm(), 4);
    }
    // A newly requested service has had no hashInit. The digest read must fail on that account and
    // not pick up state from h.
    EXPECT_THROW(service<IHashing>(kHashing)->getDigest(), UninitializedException);
}

TEST_F(HashingTest, RandomData) {
    auto r = service<ISecureRandom>(kSecureRandom);
    // A request for zero bytes is valid and gives an empty buffer instead of an exception.
    EXPECT_TRUE(r->getRandData(0).is_empty());
    const ByteBuffer a = r->getRandData(32), b = r->getRandData(32);
    EXPECT_EQ(a.size(), 32);
    // Two independent 32-byte draws coincide with a chance of 2^-256, so equality here would mean
    // repeated output.
    EXPECT_NE(a, b);
    EXPECT_NO_THROW(r->randSeed(text("seed")));
    EXPECT_NO_THROW(r->randSeed(ByteBuffer()));
}

TEST_F(HashingTest, HmacVectors) {
    auto hmac = service<IHMAC>(kHmac);
    const std::string key131(131, '\xaa');
    // Key lengths are picked around the hash's block size. HMAC uses a key of up to one block as
    // it is and hashes a longer one first: for SHA-256 a 64-byte key is the last to go in whole,
    // and 65 bytes are reduced to a 32-byte digest. SHA-384 and SHA-512 have 128-byte blocks, so
    // 100 bytes fit and 131 do not.
    struct Case {
        int32_t alg;
        const char* name;
        std::string key;
        std::string data;
        const char* published;   // empty: OpenSSL's HMAC is the reference
    } const cases[] = {
        {1, "SHA1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {1, "SHA1", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {1, "SHA1", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {5, "SHA256", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {5, "SHA256", key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {6, "SHA384", key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {7, "SHA512", key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {7, "SHA512", std::string(100, 'k'), "a 100-byte key fits a 128-byte block", ""},
        {5, "SHA256", std::string(64, 'k'), "a key of exactly one block", ""},
        {5, "SHA256", std::string(65, 'k'), "one byte more than a block", ""},
        {2, "MD5", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    };
    for (const auto& c : cases) {
        // Several rows share an algorithm name, so the key length is added to tell them apart in a
        // failure message.
        SCOPED_TRACE(std::string(c.name) + " key " + std::to_string(c.key.size()));
        hmac->hmacInit(c.alg, text(c.key));
        hmac->hmacUpdate(text(c.data));
        const ByteBuffer got = hmac->getHMAC();
        unsigned char ref[64];
        unsigned int n = 0;
        // OpenSSL recomputes each row, including those with a published value, so a mistyped
        // vector can be told from a wrong HMAC.
        HMAC(EVP_get_digestbyname(c.name), c.key.data(), static_cast<int>(c.key.size()),
             reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), ref, &n);
        EXPECT_EQ(hex(got), hex(ByteBuffer(ref, static_cast<int>(n))));
        if (*c.published) {
            EXPECT_EQ(hex(got), c.published);
        }
        // getHMAC ends the computation. A second read needs a new hmacInit, and the next row's
        // hmacInit on the same object must then succeed.
        EXPECT_THROW(hmac->getHMAC(), UninitializedException);
    }
    EXPECT_THROW(hmac->hmacUpdate(text("x")), UninitializedException);
}

TEST_F(HashingTest, HmacWhoseReInitFailsIsUninitialised) {
    auto hmac = service<IHMAC>(kHmac);
    hmac->hmacInit(kSha256, text("key"));
    hmac->hmacUpdate(text("half a message"));
    // The failing call comes while half a message is pending. If the old state survived, a caller
    // who missed the exception would get an HMAC under the earlier key and algorithm.
    EXPECT_THROW(hmac->hmacInit(4, text("key")), UnsupportedAlgException);
    // Nothing of the earlier computation may be continued or finished.
    EXPECT_THROW(hmac->hmacUpdate(text("x")), UninitializedException);
    EXPECT_THROW(hmac->getHMAC(), UninitializedException);
}

TEST_F(HashingTest, Md5DigestCreatorHashesThroughTheManager) {
    // The creator and its call counter are static, so the test resets them first and does not
    // depend on which tests ran before it.
    CryptoManager::resetDigestCreatorForTesting();
    CryptoManager::installDigestCreator(true);
    CryptoManager::installDigestCreator(true);
    // The counter goes up on each install call, also on the second one, which finds a creator
    // already in place.
    EXPECT_EQ(CryptoManager::digestCreatorCalls(), 2);
    // The installed creator is what setCreator hands back.
    auto creator = Korvath::Util::MD5Digest::setCreator(nullptr);
    // Reading the creator means replacing it with null, so the value just read is put back at
    // once.
    Korvath::Util::MD5Digest::setCreator(creator);
    EXPECT_EQ(creator, &Korvath::CryptoManager::createCryptoManagerDigest);
    auto digest = creator();
    digest->update(text("abc"));
    EXPECT_EQ(hex(digest->getDigest()), "900150983cd24fb0d6963f7d28e17f72");
    CryptoManager::resetDigestCreatorForTesting();
    // A first call with false installs nothing, and later calls only count.
    CryptoManager::installDigestCreator(false);
    // The first call decides: after false, a later true raises the counter but leaves the creator
    // as it was.
    CryptoManager::installDigestCreator(true);
    auto now = Korvath::Util::MD5Digest::setCreator(nullptr);
    Korvath::Util::MD5Digest::setCreator(now);
    EXPECT_NE(now, &Korvath::CryptoManager::createCryptoManagerDigest);
    CryptoManager::resetDigestCreatorForTesting();
}

TEST_F(HashingTest, Md5ComesFromTheLayersOwnContextWhenTheProcessIsFipsOnly) {
    // The process's default context now fetches FIPS implementations only: MD5 is gone from it.
    ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
    // A null result proves that the property change took effect. Without this check the digest
    // below could succeed through the default context and prove nothing.
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EXPECT_EQ(md5, nullptr);
    EVP_MD_free(md5);
    // With MD5 unavailable from the default context, a correct digest here shows that the creator
    // obtains its algorithm elsewhere.
    auto digest = Korvath::CryptoManager::createCryptoManagerDigest();
    digest->update(text("abc"));
    EXPECT_EQ(hex(digest->getDigest()), "900150983cd24fb0d6963f7d28e17f72");
    // Default properties apply to the whole process. The checks above are EXPECTs, which do not
    // return on failure, so a wrong digest still reaches this reset.
    EVP_set_default_properties(nullptr, "");
}

TEST_F(HashingTest, FrameworkStartupInstallsTheCreatorLast) {
    CryptoManager::resetDigestCreatorForTesting();
    // Registration must precede init_module, which runs the registered startup step; the creator
    // is expected in place only after both.
    Korvath::CryptoManager::registerCryptoStartup();
    Korvath::Util::init_module();
    auto creator = Korvath::Util::MD5Digest::setCreator(nullptr);
    Korvath::Util::MD5Digest::setCreator(creator);
    EXPECT_EQ(creator, &Korvath::CryptoManager::createCryptoManagerDigest);
    // One startup run leads to exactly one install call.
    EXPECT_EQ(CryptoManager::digestCreatorCalls(), 1);
    // Hook, startup state and creator are all process-wide. Clearing the three lets a later test
    // run the startup sequence from the beginning.
    Korvath::Util::setCryptoStartupHook(nullptr);
    Korvath::Util::resetStartupStateForTesting();
    CryptoManager::resetDigestCreatorForTesting();
}

}  // namespace
}  // namespace cryptotest
