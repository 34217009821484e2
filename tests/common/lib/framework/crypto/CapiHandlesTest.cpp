// Owners of CryptoAPI handles, the container-opening rules and the provider module's factories.
#include <unistd.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/CapiChain.h"
#include "platform/crypt/KeyContainers.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/testing/TestHooks.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
namespace pc = platform::crypt;

class CapiHandlesTest : public CryptoTest {};

// Looks for one whole trace line at level 16, prefix included. The text must match exactly, so
// callers pass the line break at its end as well.
bool traced(const std::string& text) {
    for (const auto& [level, line] : capiLines())
        if (level == 16 && line == "| FW CAPI | " + text) return true;
    return false;
}

TEST_F(CapiHandlesTest, OpeningRulesForCardAndSoftwareProviders) {
    import(pki().user.cert.get(), pki().user.key.get(), "--provider 'eToken Base Cryptographic Provider' --container card --signature");
    // The imported container is opened with type 24 although the card provider uses type 1, so the
    // trace shows which of the two reached the system call.
    CryptProv prov;
    // A card provider opens with type 1 and its name, whatever type is given.
    prov.init(u"card", u"eToken Base Cryptographic Provider", 24, 0, false, false);
    EXPECT_TRUE(traced("CryptAcquireContext... Provider Name = eToken Base Cryptographic Provider. Provider Type = 1\n"));
    EXPECT_TRUE(traced("CryptProv::init -->\n"));
    EXPECT_TRUE(traced("CryptProv::init <--\n"));
    // Any other name opens the default provider of type 24.
    capiLines().clear();
    CryptProv soft;
    // The fifth argument asks for creation: the container "fresh" doesn't exist yet and is made.
    // With false, as for "absent" below, a missing container is a key error.
    soft.init(u"fresh", u"No Such Provider", 1, 0, true, false);
    EXPECT_TRUE(traced("CryptAcquireContext... Provider Name = NULL. Provider Type = 24\n"));
    EXPECT_TRUE(pc::containerExists(pc::containerFolder(u"fresh", false)));   // created on demand
    CryptProv missing;
    EXPECT_THROW(missing.init(u"absent", String(), 24, 0, false, false), KeyNotFoundException);
    // A failed init leaves the object without a provider, so using it is refused instead of
    // passing a null handle on.
    EXPECT_THROW(missing.isAlgSupported(0x800C), UninitializedException);
    // Only the known acquire flags pass.
    CryptProv verify;
    EXPECT_NO_THROW(verify.init(String(), String(), 24, 0xF0000000u | 0x1000, false, false));
}

// Only the whole names of the software providers, as written, become the default AES provider.
TEST_F(CapiHandlesTest, SoftwareProvidersBecomeTheDefaultProvider) {
    // Near misses matter as much as hits here: another letter case, a trailing space and a mere
    // prefix must all leave the name alone.
    const struct {
        const char16_t* name;
        bool replaced;
    } cases[] = {{u"Microsoft Strong Cryptographic Provider", true},
                 {u"Microsoft Base Cryptographic Provider v1.0", true},
                 {u"Microsoft RSA SChannel Cryptographic Provider", true},
                 {u"microsoft strong cryptographic provider", false},
                 {u"Microsoft Strong Cryptographic Provider ", false},
                 {u"Microsoft Strong", false},
                 {u"eToken Base Cryptographic Provider", false},
                 {u"", false}};
    for (const auto& c : cases) {
        String provider(c.name);
        // Starts at 1 so that the change to 24 is visible; name and type are both replaced in
        // place.
        int32_t type = 1;
        useDefaultForSoftwareProvider(provider, type);
        EXPECT_EQ(provider == String(c.name), !c.replaced) << ansiOf(String(c.name));
        // A replaced name becomes empty, which selects the default provider. The last row is empty
        // from the start, so its unchanged type is what shows that nothing was replaced.
        EXPECT_EQ(provider.is_empty(), c.replaced || !*c.name);
        EXPECT_EQ(type, c.replaced ? 24 : 1);
    }
}

TEST_F(CapiHandlesTest, CardRetriesOnceThenFallsBack) {
    // Each injected fault is used up by one call of the named function. These two cover both card
    // attempts, so the third reaches the real lookup of a container that doesn't exist.
    pc::injectFault(0x80090016, "CryptAcquireContext");
    pc::injectFault(0x80090016, "CryptAcquireContext");
    CryptProv prov;
    // Both card attempts fail with a missing key set; without create the last try is a key error.
    EXPECT_THROW(prov.init(u"none", u"Gemalto Classic Card CSP", 1, 0, false, false), KeyNotFoundException);
    int attempts = 0;
    // Each attempt writes a trace line before it calls the system, so counting those lines gives
    // two card attempts plus the fallback.
    for (const auto& [level, line] : capiLines()) attempts += line.find("CryptAcquireContext...") != std::string::npos;
    EXPECT_EQ(attempts, 3);
    // A single fault is enough here: a cancelled login is reported at once. A retry would find the
    // fault used up and end in a missing key instead.
    pc::injectFault(0x8010006E, "CryptAcquireContext");
    EXPECT_THROW(prov.init(u"none", u"Gemalto Classic Card CSP", 1, 0, false, false), LoginCancelException);
    pc::injectFault(0x80090020, "CryptAcquireContext");
    try {
        prov.init(u"none", String(), 24, 0, false, false);
        ADD_FAILURE();
    } catch (const CAPIInternalFunctionFailedException& e) {
        // Other errors keep the system's code and the name of the failed function, which is what a
        // log reader needs to find the cause.
        EXPECT_EQ(e.errorCode(), 0x80090020u);
        EXPECT_EQ(ansiOf(e.apiFunction()), "CryptAcquireContext");
    }
}

TEST_F(CapiHandlesTest, AlgorithmsAreListedOnce) {
    CryptProv prov;
    prov.init(String(), String(), 24, 0xF0000000u, false, false);
    EXPECT_TRUE(prov.isAlgSupported(0x800C));
    // The first query has already fetched the list. This fault would break a second fetch, so the
    // correct answers that follow can only come from the stored list.
    pc::injectFault(0x80090020, "CryptGetProvParam");   // a second listing would see this
    EXPECT_TRUE(prov.isAlgSupported(0x800E));
    EXPECT_FALSE(prov.isAlgSupported(0x1234));
    // The fault should still be pending, since nothing asked for the list again, and would
    // otherwise hit a later test.
    pc::clearFaults();
}

TEST_F(CapiHandlesTest, TemporaryContainerNames) {
    const String a = makeTemporaryContainerName(), b = makeTemporaryContainerName();
    EXPECT_NE(a, b);
    // rfind with position 0 tests for a prefix. The process id separates running processes, and
    // the part after it separates names within one.
    EXPECT_EQ(ansiOf(a).rfind("Quillet-" + std::to_string(getpid()) + "-", 0), 0u);
}

TEST_F(CapiHandlesTest, RawKeyModuleUsesATemporaryContainerItDeletes) {
    // A PRIVATEKEYBLOB of a fresh key, made through the layer.
    pc::HCRYPTPROV ephemeral = nullptr;
    // A verification context holds the key in memory only, so this setup leaves no container to
    // disturb the counts below.
    ASSERT_TRUE(pc::CryptAcquireContextW(&ephemeral, nullptr, nullptr, 24, 0xF0000000u));
    pc::HCRYPTKEY key = nullptr;
    // The upper 16 bits give the key length and the low bit makes the key exportable; without that
    // bit the export below would be refused.
    ASSERT_TRUE(pc::CryptGenKey(ephemeral, 2, (1024u << 16) | 1, &key));
    platform::DWORD size = 0;
    // The first export has no buffer and only reports the size; the second fills a buffer of that
    // size.
    ASSERT_TRUE(pc::CryptExportKey(key, nullptr, 7, 0, nullptr, &size));
    ByteBuffer blob(static_cast<int>(size), 0);
    ASSERT_TRUE(pc::CryptExportKey(key, nullptr, 7, 0, blob.data(), &size));
    pc::CryptDestroyKey(key);
    pc::CryptReleaseContext(ephemeral, 0);
    {
        // The inner block limits the module's life, so that the check after it sees what its
        // destruction leaves on disk.
        auto module = CAPIModule::createFromRawKey(blob, SmartPtr<IProfileReader>(), u"Microsoft Enhanced Cryptographic Provider v1.0", 1, 0);
        EXPECT_TRUE(module->hasPrivateSession());
        EXPECT_EQ(module->getKeySpec(), 2);
        EXPECT_EQ(module->getPrivateKeyType(), 1);
        EXPECT_EQ(pc::listContainers(false).size(), 1u);
        auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
        gen->sigGenInit(SigParams(5, 0));
        gen->sigGenUpdate(ByteBuffer("x", 1));
        ByteBuffer sig;
        gen->getSignature(sig);
        // An RSA signature is as long as the modulus: 1024 bits make 128 bytes.
        EXPECT_EQ(sig.size(), 128);
    }
    EXPECT_TRUE(pc::listContainers(false).empty());
    // No provider name and type 1: a verification context, no container at all.
    auto bare = CAPIModule::createFromRawKey(blob, SmartPtr<IProfileReader>(), String(), 1, 0);
    EXPECT_TRUE(pc::listContainers(false).empty());
    // Bytes 4 and 5 hold the algorithm 0x6601 in little-endian order, which is not one of the
    // accepted private key algorithms.
    const uint8_t bad[] = {7, 2, 0, 0, 1, 0x66, 0, 0};
    EXPECT_THROW(CAPIModule::createFromRawKey(ByteBuffer(bad, 8), SmartPtr<IProfileReader>(), String(), 1, 0),
                 InvalidArgumentException);
}

TEST_F(CapiHandlesTest, TemporaryContainerWhoseDeleteFailsIsRetriedOrReported) {
    // One failed delete: tried again at once, nothing stays on disk.
    {
        CryptProv prov;
        prov.initTemporary(24);
        CryptKey key;
        key.initGenerate(prov.get(), 2, (1024u << 16) | pc::CRYPT_EXPORTABLE);
        ASSERT_EQ(pc::listContainers(false).size(), 1u);
        // Injected after the key is made, so that it strikes the delete. CryptoAPI deletes a
        // container through CryptAcquireContext, hence that function name.
        pc::injectFault(0x80090020, "CryptAcquireContext");
    }
    EXPECT_TRUE(pc::listContainers(false).empty());
    // A delete that keeps failing is reported, and a later release tries again.
    CryptProv prov;
    prov.initTemporary(24);
    pc::injectFault(0x80090020, "CryptAcquireContext");
    // A direct uninit tries once and throws, while the destructor above tries a second time. The
    // object keeps the container's name after the failure, so the next uninit can finish the job.
    EXPECT_THROW(prov.uninit(), CAPIInternalFunctionFailedException);
    EXPECT_EQ(pc::listContainers(false).size(), 1u);
    prov.uninit();
    EXPECT_TRUE(pc::listContainers(false).empty());
    // Declared outside the block because the trace is checked after the owner, and its name with
    // it, is gone.
    std::string stuckName;
    capiLines().clear();
    {
        CryptProv stuck;
        stuck.initTemporary(24);
        stuckName = ansiOf(stuck.containerName());
        pc::injectFault(0x80090020, "CryptAcquireContext");
        // Two faults defeat both attempts of the destructor. It can't let an exception out, so the
        // trace line is the only report of the container left behind.
        pc::injectFault(0x80090020, "CryptAcquireContext");
    }
    EXPECT_TRUE(traced("Temporary key container [" + stuckName + "] could not be deleted.\n"));
    EXPECT_EQ(pc::listContainers(false).size(), 1u);
}

TEST_F(CapiHandlesTest, VerifyContextModule) {
    auto module = CAPIModule::createVerifyContext(SmartPtr<IProfileReader>(), String(), 24, 0xF0000000u);
    EXPECT_FALSE(module->hasPrivateSession());
    EXPECT_THROW(module->getPrivateKeyType(), PrivateSessionRequiredException);
    // Read from the caught exception because the message must name the refused service, not just
    // have the right type.
    try {
        module->getService(kSigGeneration);
        ADD_FAILURE();
    } catch (const PrivateSessionRequiredException& e) {
        EXPECT_NE(ansiOf(e.description()).find("SigGeneration Service"), std::string::npos);
    }
    try {
        // A service the module lacks is reported as not implemented even without a private
        // session, so the caller isn't sent to log in for nothing.
        module->getService(9);
        ADD_FAILURE();
    } catch (const NotImplementedException& e) {
        EXPECT_NE(ansiOf(e.description()).find("SymKeyGeneration Service"), std::string::npos);
    }
    EXPECT_EQ(module->getModuleId(13), 1);
}

TEST_F(CapiHandlesTest, ChainTableAndEngine) {
    EXPECT_TRUE(Crypt32ChainFunctions::instance().isComplete());
    CertChainEngine engine;
    pc::CERT_CHAIN_ENGINE_CONFIG config;
    engine.init(config);
    EXPECT_TRUE(engine.get());
    // The engine already holds a handle here. After the failed second init it must hold none, so a
    // caller can't go on with the old engine by mistake.
    pc::injectFault(0x80090020, "CertCreateCertificateChainEngine");
    try {
        engine.init(config);
        ADD_FAILURE();
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(ansiOf(e.apiFunction()), "CertCreateCertificateChainEngine");
    }
    EXPECT_FALSE(engine.get());
}

}  // namespace
}  // namespace cryptotest
