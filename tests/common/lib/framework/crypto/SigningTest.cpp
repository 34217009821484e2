// The bridge's road: list the user's certificates through the manager, open the chosen one's key and
// sign a digest; plain OpenSSL is the independent verifier.
#include <list>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/CAPISigGenerationImpl.h"
#include "platform/crypt/Prov.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "platform/crypt/testing/TestHooks.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;

constexpr const char* kCard = "eToken Base Cryptographic Provider";

class SigningTest : public CryptoTest {
protected:
    // The bridge's criteria: key usage 2, mask 0xf0200, no validation.
    static SearchCriteria bridgeCriteria() {
        SearchCriteria c;
        c.keyUsageFlags = 2;
        c.ignoreMask = 0xf0200;
        return c;
    }
    std::list<SmartPtr<IDigitalId>> listMine() {
        auto manager = CryptoManager::getInstance(Korvath::ProfileManager::getProfile());
        auto listing = SmartPtr<IIdListing>::dynamic_from(manager->getService(kIdListing));
        EXPECT_TRUE(listing);
        std::list<SmartPtr<IDigitalId>> ids;
        listing->listId(bridgeCriteria(), ids);
        return ids;
    }
    SmartPtr<IDigitalId> find(X509* cert) {
        const ByteBuffer der = derOf(cert);
        for (auto& id : listMine())
            if (id->getCertificate() == der) return id;
        return SmartPtr<IDigitalId>();
    }
    // createModule with the certificate, service 2, init, digest, signature: as the bridge signs.
    ByteBuffer signDigest(X509* cert, const SigParams& params, const ByteBuffer& digest) {
        SmartPtr<IDigitalId> id = find(cert);
        EXPECT_TRUE(id);
        if (!id) return ByteBuffer();
        auto module = id->getPrivateInfo()->createModule(derOf(cert));
        auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
        gen->sigGenInit(params);
        gen->sigGenUpdate(Digest(digest));
        ByteBuffer signature;
        gen->getSignature(signature);
        return signature;
    }
};

TEST_F(SigningTest, Sha256DigestOfAnImportedCertificateVerifiesWithOpenSsl) {
    import(pki().user.cert.get(), pki().user.key.get(), "--friendly-name Mine");
    const ByteBuffer digest = sha256("document to sign");
    const ByteBuffer signature = signDigest(pki().user.cert.get(), SigParams(5, 0), digest);
    ASSERT_EQ(signature.size(), 256);
    EXPECT_TRUE(opensslVerifies(pki().user.cert.get(), "SHA256", digest, signature));
    // The framework's own verification agrees, and the reversed order is refused without an exception.
    auto manager = CryptoManager::getInstance(SmartPtr<IProfileReader>());
    auto ver = SmartPtr<ISigVerification>::dynamic_from(manager->getService(kSigVerification));
    ver->sigVerInitWithCert(SigParams(5, 0), derOf(pki().user.cert.get()), signature);
    ver->setDigest(digest);
    EXPECT_TRUE(ver->isSigValid());
    ver->sigVerInitWithCert(SigParams(5, 1), derOf(pki().user.cert.get()), signature);
    ver->setDigest(digest);
    EXPECT_FALSE(ver->isSigValid());
    EXPECT_THROW(ver->isSigValid(), UninitializedException);
}

TEST_F(SigningTest, RoundTripPerAlgorithm) {
    import(pki().user.cert.get(), pki().user.key.get(), "");
    struct Case {
        int32_t hashAlg;
        const char* name;
        int digestSize;
    } const cases[] = {{0, "SHA1", 20}, {1, "SHA1", 20}, {2, "MD5", 16}, {5, "SHA256", 32}, {6, "SHA384", 48}, {7, "SHA512", 64}};
    auto id = find(pki().user.cert.get());
    ASSERT_TRUE(id);
    auto module = id->getPrivateInfo()->createModule(derOf(pki().user.cert.get()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
        gen->sigGenInit(SigParams(c.hashAlg, 0));
        const ByteBuffer data(reinterpret_cast<const uint8_t*>("payload"), 7);
        gen->sigGenUpdate(data);
        ByteBuffer sig;
        gen->getSignature(sig);
        EXPECT_THROW(gen->getSignature(sig), UninitializedException);
        unsigned char md[64];
        unsigned int n = 0;
        EVP_Digest("payload", 7, md, &n, EVP_get_digestbyname(c.name), nullptr);
        ASSERT_EQ(static_cast<int>(n), c.digestSize);
        EXPECT_TRUE(opensslVerifies(pki().user.cert.get(), c.name, ByteBuffer(md, static_cast<int>(n)), sig));
        // Option 1 keeps CryptoAPI's order: the same bytes reversed.
        gen->sigGenInit(SigParams(c.hashAlg, 1));
        gen->sigGenUpdate(data);
        ByteBuffer little;
        gen->getSignature(little);
        ASSERT_EQ(little.size(), sig.size());
        EXPECT_TRUE(std::equal(little.begin(), little.end(), std::reverse_iterator<const uint8_t*>(sig.end())));
    }
    auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
    for (int32_t bad : {3, 4, 8, -1}) EXPECT_THROW(gen->sigGenInit(SigParams(bad, 0)), UnsupportedAlgException) << bad;
    gen->sigGenInit(SigParams(1, 0));
    try {
        gen->sigGenUpdate(Digest(sha256("x")));
        ADD_FAILURE() << "a 32-byte digest for SHA-1 was taken";
    } catch (const InvalidArgumentException& e) {
        EXPECT_NE(ansiOf(e.description()).find("wrong hash size"), std::string::npos);
    }
}

TEST_F(SigningTest, HashTheProviderLacksIsRefusedNotReplaced) {
    // Both init operations map the algorithm through this check.
    try {
        supportedHashAlg(5, [](platform::crypt::ALG_ID id) { return id == 0x8004; }, "test");
        ADD_FAILURE() << "SHA-256 taken by a provider that lacks it";
    } catch (const UnsupportedAlgException& e) {
        EXPECT_EQ(e.algorithm(), 5);
    }
    EXPECT_EQ(supportedHashAlg(1, [](platform::crypt::ALG_ID id) { return id == 0x8004; }, "test"), 0x8004u);
}

TEST_F(SigningTest, KeyMustBelongToTheCertificate) {
    // The user's certificate names container "shared", which then receives the signer's key.
    import(pki().user.cert.get(), pki().user.key.get(), "--container shared");
    import(pki().signer.cert.get(), pki().signer.key.get(), "--container shared");
    auto id = find(pki().user.cert.get());
    ASSERT_TRUE(id);
    EXPECT_THROW(id->getPrivateInfo()->createModule(derOf(pki().user.cert.get())), KeyNotFoundException);
}

TEST_F(SigningTest, CertificateMissingFromMyIsKeyNotFound) {
    import(pki().user.cert.get(), pki().user.key.get(), "");
    auto id = find(pki().user.cert.get());
    ASSERT_TRUE(id);
    // Another certificate through the same reference: not in "My", so no default container is opened.
    EXPECT_THROW(id->getPrivateInfo()->createModule(derOf(pki().signer.cert.get())), KeyNotFoundException);
}

TEST_F(SigningTest, CardPinCancelledGivesLoginCancel) {
    import(pki().user.cert.get(), pki().user.key.get(), std::string("--provider '") + kCard + "' --container card1 --signature");
    int asked = 0;
    platform::crypt::setPinPrompt([&](const std::u16string&, const std::u16string& container) {
        ++asked;
        EXPECT_EQ(container, u"card1");
        return false;
    });
    // The bridge's road: the cancel is LoginCancelException, never a key error.
    EXPECT_THROW(signDigest(pki().user.cert.get(), SigParams(5, 0), sha256("doc")), LoginCancelException);
    EXPECT_GE(asked, 1);
    // Opened without the certificate, the module asks only when it signs.
    auto module = CAPIModule::createForContainer(u"card1", 2, SmartPtr<IProfileReader>(), String(kCard), 1, 0);
    const int before = asked;
    auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
    gen->sigGenInit(SigParams(5, 0));
    gen->sigGenUpdate(Digest(sha256("doc")));
    EXPECT_EQ(asked, before);
    ByteBuffer sig;
    EXPECT_THROW(gen->getSignature(sig), LoginCancelException);
    EXPECT_EQ(asked, before + 1);
}

TEST_F(SigningTest, CardPinEnteredSignsAndNoPromptRefuses) {
    import(pki().user.cert.get(), pki().user.key.get(), std::string("--provider '") + kCard + "' --container card1 --signature");
    // No prompt installed, as in the product: a clear error, never a silent signature.
    try {
        signDigest(pki().user.cert.get(), SigParams(5, 0), sha256("doc"));
        ADD_FAILURE() << "signed without a PIN";
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(e.errorCode(), 0x80090022u);
    }
    platform::crypt::setPinPrompt([](const std::u16string&, const std::u16string&) { return true; });
    const ByteBuffer digest = sha256("doc");
    EXPECT_TRUE(opensslVerifies(pki().user.cert.get(), "SHA256", digest, signDigest(pki().user.cert.get(), SigParams(5, 0), digest)));
}

TEST_F(SigningTest, SigningErrorsMapToTheirExceptions) {
    import(pki().user.cert.get(), pki().user.key.get(), "--container box --signature");
    auto module = CAPIModule::createForContainer(u"box", 2, SmartPtr<IProfileReader>(), String(), 24, 0);
    // Both calls of the signing read a failure alike: the size query, and the signature after it.
    struct Case {
        uint32_t code;
        unsigned call;   // 0 the size query, 1 the signature
        int kind;        // 0 login cancel, 1 key not found, 2 internal failure
        const char* api;
    } const cases[] = {
        {0x4C7, 0, 0, ""},       {0x8010006E, 0, 0, ""},  {0x80090016, 0, 1, ""},
        {0x8009000D, 0, 1, ""},  {0x80090019, 0, 1, ""},  {0x80090020, 0, 2, "CryptSignHash(size)"},
        {0x4C7, 1, 0, ""},       {0x8010006E, 1, 0, ""},  {0x80090016, 1, 1, ""},
        {0x8009000D, 1, 1, ""},  {0x80090019, 1, 1, ""},  {0x80090020, 1, 2, "CryptSignHash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " call " << c.call);
        auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
        gen->sigGenInit(SigParams(5, 0));
        gen->sigGenUpdate(Digest(sha256("doc")));
        platform::crypt::injectFault(c.code, "CryptSignHash", c.call);
        ByteBuffer sig;
        const auto failure = signFailureOf([&] { gen->getSignature(sig); });
        EXPECT_EQ(failure.kind, c.kind);
        if (c.kind == 2) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.api, c.api);
        }
        platform::crypt::clearFaults();
    }
    // An open handle keeps its key, as a provider keeps its container open; a container deleted before the
    // module is opened is a missing key, not a cancelled PIN.
    platform::crypt::HCRYPTPROV gone = nullptr;
    ASSERT_TRUE(platform::crypt::CryptAcquireContextW(&gone, u"box", nullptr, 24, platform::crypt::CRYPT_DELETEKEYSET));
    EXPECT_THROW(
        {
            auto reopened =
                CAPIModule::createForContainer(u"box", 2, SmartPtr<IProfileReader>(), String(), 24, 0);
            auto gen = SmartPtr<ISigGeneration>::dynamic_from(reopened->getService(kSigGeneration));
            gen->sigGenInit(SigParams(5, 0));
            gen->sigGenUpdate(Digest(sha256("doc")));
            ByteBuffer sig;
            gen->getSignature(sig);
        },
        KeyNotFoundException);
}

}  // namespace
}  // namespace cryptotest
