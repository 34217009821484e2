/*
 * Picks a cryptographic module from the settings for each service request and keeps it for reuse.
 * Requests go to the one manager in gHolder, whose getService fills one of three slots on first
 * use: certValidation_, verifyContext_ for hashing, or general_ for the rest. An unsupported name
 * or a missing required setting ends in refuse, which throws and leaves the slot empty, so the
 * next request reads the settings again. The digest half sends the framework's MD5 through the
 * same manager: start-up registers a hook, the hook installs a creator, and each digest made
 * fetches the hashing service.
 */
#include "common/lib/framework/cryptomanager/CryptoManager.h"

#include "common/lib/framework/crypto/BrokerCommunicator.h"
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManagerCertValidationImpl.h"
#include "common/lib/framework/cryptocam/CAMModule.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocml/CMLModule.h"
#include "common/lib/framework/cryptocapi/CapiLog.h"
#include "common/lib/framework/profile/CryptoSettings.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "common/lib/framework/util/FrameworkStartup.h"
#include "platform/base/CodePage.h"

namespace Korvath::CryptoManager {

using namespace Korvath::Crypto;

namespace {
// The holder lives on the heap and is never deleted, so static destruction at process exit does
// not release the manager or its modules.
SmartPtr<CryptoManager>* gHolder = nullptr;
int gDigestCalls = 0;
Korvath::Util::MD5Digest::Creator gPreviousCreator = nullptr;
bool gCreatorInstalled = false;

constexpr uint32_t kVerifyContext = 0xF0000000u;

// logFormat needs exactly one %s, since the name is its only argument. reasonId picks the catalog
// text: 0 default provider, 1 CML folder, 2 CAM address, 3 unknown validation library.
[[noreturn]] void refuse(int reasonId, const String& name, const char* logFormat) {
    // The host log shows why no module was opened; the exception carries the catalog text.
    // A name the ANSI code page cannot hold is logged approximately: the refusal is what must be thrown.
    const std::string logged = platform::wideToAnsiLossy(std::u16string_view(name.c_str(), static_cast<size_t>(name.length())));
    capiLogFunction()(1, logFormat, logged.c_str());
    throw ModuleInitException(u"CryptoManager", CatalogText{cryptoText(6, reasonId, name.c_str()), true});
}
}  // namespace

SmartPtr<CryptoManager> CryptoManager::getInstance(SmartPtr<IProfileReader> profile) {
    if (!gHolder) gHolder = new SmartPtr<CryptoManager>();
    if (!*gHolder) *gHolder = SmartPtr<CryptoManager>(new CryptoManager(profile));
    return *gHolder;
}

// Empties the holder but keeps it, so the next getInstance builds a new manager from the profile
// passed to that call.
void CryptoManager::resetForTesting() {
    if (gHolder) gHolder->reset();
}

CryptoManager::~CryptoManager() = default;

// The caller passes the slot to fill. A filled slot returns at once, so type and flags count only
// on the call that opens the module.
void CryptoManager::initCryptoProvider(SmartPtr<ICryptoServiceProvider>& provider, int32_t type, uint32_t flags) {
    if (provider) return;
    String name;
    getSetting(profile_, u"Cryptography/Provider/DefaultProvider", name, true, u"CAPI");
    if (name != String(u"CAPI"))
        refuse(0, name, "| FW CryptoManager | Cryptography/Provider/DefaultProvider is \"%s\": not a supported "
                        "cryptographic library; no module is opened.\n");
    // With a reader broker installed its modules serve instead of local ones.
    if (SmartPtr<IBrokerCommunicator> broker = getBrokerCommunicator()) {
        provider = broker->CreateModule(profile_, String(), type, flags);
        return;
    }
    provider = CAPIModule::createVerifyContext(profile_, String(), type, flags);
}

void CryptoManager::initCertValProvider() {
    if (certValidation_) return;
    String name;
    getSetting(profile_, u"Cryptography/Provider/DefaultCertValidationProvider", name, true, u"CAPI");
    if (name == String(u"CAPI")) {
        if (SmartPtr<IBrokerCommunicator> broker = getBrokerCommunicator())
            certValidation_ = broker->CreateVerifyContextModule(profile_);
        else
            certValidation_ = CAPIModule::createVerifyContext(profile_, String(), 24, kVerifyContext);
        return;
    }
    if (name == String(u"CML")) {
        String folder;
        getSetting(profile_, u"Cryptography/Provider/CML/ConfigDir", folder, true, String());
        if (folder.is_empty()) refuse(1, name, "| FW CryptoManager | The CML configuration folder is not set (%s).\n");
        certValidation_ = CMLModule::create(folder, u"CAPI");
        return;
    }
    if (name == String(u"CAM")) {
        String address;
        getSetting(profile_, u"Cryptography/Provider/CAM/ServerAddress", address, true, String());
        if (address.is_empty()) refuse(2, name, "| FW CryptoManager | The CAM server address is not set (%s).\n");
        ByteBuffer applicationId;
        getSetting(profile_, u"Cryptography/Provider/CAM/AgencyApplicationID", applicationId, ByteBuffer());
        // An unset or empty id falls back to seven bytes; the explicit length leaves out the
        // terminating zero.
        if (applicationId.is_empty()) applicationId = ByteBuffer("Quillet", 7);
        certValidation_ = CAMModule::create(address, applicationId);
        return;
    }
    refuse(3, name, "| FW CryptoManager | \"%s\" is not a supported certificate validation library.\n");
}

SmartPtr<ICryptoService> CryptoManager::getService(int32_t id) {
    if (id == kCertValidation) {
        initCertValProvider();
        // The wrapper is new on each call and reads its own settings then, while the module behind
        // it is shared.
        return SmartPtr<ICryptoService>(new CryptoManagerCertValidationImpl(certValidation_, profile_));
    }
    if (id == kHashing) {
        initCryptoProvider(verifyContext_, 24, kVerifyContext);
        return verifyContext_->getService(id);
    }
    initCryptoProvider(general_, 1, 0);
    return general_->getService(id);
}

bool CryptoManager::hasPrivateSession() {
    initCryptoProvider(general_, 1, 0);
    return general_->hasPrivateSession();
}

int32_t CryptoManager::getPrivateKeyType() {
    initCryptoProvider(general_, 1, 0);
    return general_->getPrivateKeyType();
}

int32_t CryptoManager::getModuleId(int32_t id) {
    if (id == kCertValidation) {
        initCertValProvider();
        return certValidation_->getModuleId(id);
    }
    // Asking for an id here fills no slot: a module already open answers, otherwise a temporary
    // one is opened and dropped on return.
    SmartPtr<ICryptoServiceProvider>& serving = id == kHashing ? verifyContext_ : general_;
    if (serving) return serving->getModuleId(id);
    SmartPtr<ICryptoServiceProvider> once;
    initCryptoProvider(once, 1, 0);
    return once->getModuleId(id);
}

void CryptoManager::installDigestCreator(bool install) {
    // Only the very first call can install, because the counter rises whatever the argument. A
    // repeated call therefore cannot overwrite gPreviousCreator with the manager's own creator.
    if (gDigestCalls++ == 0 && install) {
        gPreviousCreator = Korvath::Util::MD5Digest::setCreator(&createCryptoManagerDigest);
        gCreatorInstalled = true;
    }
}

int CryptoManager::digestCreatorCalls() { return gDigestCalls; }

void CryptoManager::resetDigestCreatorForTesting() {
    // Without the flag, a reset with nothing installed would replace the current creator with
    // null.
    if (gCreatorInstalled) Korvath::Util::MD5Digest::setCreator(gPreviousCreator);
    gCreatorInstalled = false;
    gPreviousCreator = nullptr;
    gDigestCalls = 0;
}

CryptoManagerDigest::CryptoManagerDigest() {
    SmartPtr<IProfileReader> profile = Korvath::ProfileManager::getProfile();
    hashing_ = SmartPtr<IHashing>::dynamic_from(CryptoManager::getInstance(profile)->getService(kHashing));
    // Hashing starts here because update and getDigest only forward. The profile above matters
    // only when this digest is what creates the manager.
    hashing_->hashInit(kMd5);
}

void CryptoManagerDigest::update(const ByteBuffer& data) { hashing_->hashUpdate(data); }
ByteBuffer CryptoManagerDigest::getDigest() { return hashing_->getDigest(); }

SmartPtr<Korvath::Util::IDigest> createCryptoManagerDigest() {
    return SmartPtr<Korvath::Util::IDigest>(new CryptoManagerDigest());
}

void registerCryptoStartup() {
    // The hook opens no module; that waits until a service is first requested.
    Korvath::Util::setCryptoStartupHook([] { CryptoManager::installDigestCreator(true); });
}

}  // namespace Korvath::CryptoManager
