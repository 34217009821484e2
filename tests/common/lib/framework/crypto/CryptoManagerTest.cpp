// The settings that choose modules, and the manager's single instance.
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;

// An empty list gives a profile with no settings at all, which is how the tests below ask for the
// manager's built-in defaults. Keys are written as full slash-separated paths.
SmartPtr<IProfileReader> settings(std::vector<std::pair<const char16_t*, const char16_t*>> values) {
    auto p = Korvath::Profile::MemoryProfile::create();
    for (const auto& [key, value] : values) p->put(key, value, true);
    return p;
}

class CryptoManagerTest : public CryptoTest {};

// The provider name is trimmed but compared with its case: "  CAPI  " opens the module, "capi" is
// refused. A refusal shows up only when a service is asked for; getInstance itself accepts any of
// these profiles.
TEST_F(CryptoManagerTest, DefaultProviderSetting) {
    struct Case {
        const char16_t* value;
        bool works;
    } const cases[] = {{u"CAPI", true}, {u"  CAPI  ", true}, {u"capi", false}, {u"NSS", false}, {u"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ansiOf(c.value));
        // The manager is a single instance that keeps its first profile, so without this reset
        // every later row would be answered from the first row's setting. The log lines are
        // cleared too, so that a line found below belongs to this row.
        CryptoManager::resetForTesting();
        capiLines().clear();
        auto m = CryptoManager::getInstance(settings({{u"Cryptography/Provider/DefaultProvider", c.value}}));
        if (c.works) {
            // A service object of another kind would make the cast give null, so this checks the
            // type as well as the opening.
            EXPECT_TRUE(SmartPtr<IIdListing>::dynamic_from(m->getService(kIdListing)));
            EXPECT_EQ(m->getModuleId(kSigGeneration), 1);
            EXPECT_FALSE(m->hasPrivateSession());
            continue;
        }
        try {
            m->getService(kIdListing);
            ADD_FAILURE() << "module opened";
        } catch (const ModuleInitException& e) {
            // The reason text quotes the name after trimming, so the expected text is built from a
            // trimmed copy of the setting.
            String name(c.value);
            name.trim();
            EXPECT_EQ(ansiOf(e.reason().text), ansiOf(name) + " is not a supported cryptographic library.");
            const std::string summary = ansiOf(e.summary().text);
            // The summary depends on whether the language library is loaded in this test program,
            // which the fixture does not demand, so the catalog text and the placeholder for an
            // absent entry both pass.
            EXPECT_TRUE(summary == "Unable to initialize the CryptoManager cryptographic module" ||
                        summary == "[message not found]")
                << summary;
        }
        // This has to be an ASSERT: back() on an empty vector is undefined behaviour.
        ASSERT_FALSE(capiLines().empty());
        EXPECT_EQ(capiLines().back().first, 1);   // an error line in the host log
        // Nothing was kept: the next call reads the setting again and refuses again.
        EXPECT_THROW(m->getService(kSigVerification), ModuleInitException);
    }
}

// With no settings, hashing comes from module 1. Algorithm 2 yields a 16-byte digest, so the size
// shows that the service really computes and is not just an object of the right type.
TEST_F(CryptoManagerTest, HashingComesFromTheVerificationContextWhateverTheDefault) {
    // Service 1 reads the setting once, when its module opens.
    auto m = CryptoManager::getInstance(settings({}));
    auto h = SmartPtr<IHashing>::dynamic_from(m->getService(kHashing));
    ASSERT_TRUE(h);
    h->hashInit(2);
    h->hashUpdate(ByteBuffer("abc", 3));
    EXPECT_EQ(h->getDigest().size(), 16);
    EXPECT_EQ(m->getModuleId(kHashing), 1);
}

// CML and CAM are known names, refused because a further setting each one needs is absent; OTHER
// is refused for its name. The spaces around CAPI show that this setting is trimmed as well.
TEST_F(CryptoManagerTest, CertificateValidationModuleSettings) {
    struct Case {
        std::vector<std::pair<const char16_t*, const char16_t*>> values;
        const char* reason;   // null: not refused by the settings
    } const cases[] = {
        {{{u"Cryptography/Provider/DefaultCertValidationProvider", u"CML"}},
         "the SRLConfigLocation key is missing in the CML configuration."},
        {{{u"Cryptography/Provider/DefaultCertValidationProvider", u"CAM"}},
         "the server address key is missing in the CAM configuration."},
        {{{u"Cryptography/Provider/DefaultCertValidationProvider", u"OTHER"}},
         "OTHER is not a supported certificate validation library."},
        {{{u"Cryptography/Provider/DefaultCertValidationProvider", u" CAPI "}}, nullptr},
    };
    for (const auto& c : cases) {
        CryptoManager::resetForTesting();
        auto m = CryptoManager::getInstance(settings(c.values));
        if (!c.reason) {
            // Asking for the module id is enough to have the settings examined, so neither branch
            // needs to fetch the service.
            EXPECT_EQ(m->getModuleId(kCertValidation), 1);
            continue;
        }
        try {
            m->getModuleId(kCertValidation);
            ADD_FAILURE();
        } catch (const ModuleInitException& e) {
            EXPECT_EQ(ansiOf(e.reason().text), c.reason);
        }
    }
}

TEST_F(CryptoManagerTest, RefusedNameOutsideTheCodePageStillGivesTheRefusal) {
    // The log line cannot hold the name as it is; the refusal is thrown all the same.
    for (const auto& [key, service] : {std::pair{u"Cryptography/Provider/DefaultProvider", kIdListing},
                                       std::pair{u"Cryptography/Provider/DefaultCertValidationProvider", kCertValidation}}) {
        CryptoManager::resetForTesting();
        capiLines().clear();
        auto m = CryptoManager::getInstance(settings({{key, u"\u041a\u0410\u041c"}}));
        EXPECT_THROW(m->getModuleId(service), ModuleInitException);
        ASSERT_FALSE(capiLines().empty());
        EXPECT_NE(capiLines().back().second.find("???"), std::string::npos) << capiLines().back().second;
    }
}

// The second profile names no provider and would work alone, but it is ignored: the call returns
// the manager made with NSS, and the refusal follows from that first setting.
TEST_F(CryptoManagerTest, OneManagerConfiguredByTheFirstProfile) {
    auto first = CryptoManager::getInstance(settings({{u"Cryptography/Provider/DefaultProvider", u"NSS"}}));
    auto second = CryptoManager::getInstance(settings({}));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_THROW(second->getService(kIdListing), ModuleInitException);
}

TEST_F(CryptoManagerTest, ServicesKeepTheirModule) {
    auto m = CryptoManager::getInstance(settings({}));
    auto random = SmartPtr<ISecureRandom>::dynamic_from(m->getService(kSecureRandom));
    // Both references to the manager have to go, the one behind getInstance and the local m.
    // Otherwise the manager would still be alive and the call on random would prove nothing about
    // the service keeping its own module.
    CryptoManager::resetForTesting();
    m.reset();
    EXPECT_EQ(random->getRandData(8).size(), 8);
    auto fresh = CryptoManager::getInstance(settings({}));
    // The two exceptions tell apart a service that exists but needs a private session from ids the
    // manager does not offer, 9 within the range of named services and 21 beyond it.
    EXPECT_THROW(fresh->getService(kSigGeneration), PrivateSessionRequiredException);
    EXPECT_THROW(fresh->getService(9), NotImplementedException);
    EXPECT_THROW(fresh->getService(21), NotImplementedException);
    EXPECT_THROW(fresh->getPrivateKeyType(), PrivateSessionRequiredException);
}

}  // namespace
}  // namespace cryptotest
