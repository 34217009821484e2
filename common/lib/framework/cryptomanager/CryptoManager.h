#pragma once
// The process-wide facade of the cryptography framework: chooses from the settings which module serves
// each service and opens those modules when first needed.
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/util/Digest.h"

namespace Korvath::CryptoManager {

using Korvath::Crypto::ICryptoService;
using Korvath::Crypto::ICryptoServiceProvider;
using Korvath::Crypto::IHashing;
using Korvath::Profile::IProfileReader;
using Korvath::Util::ByteBuffer;
using Korvath::Util::SmartPtr;

class CryptoManager : public ICryptoServiceProvider {
public:
    // The manager, made with this profile on the first call; later profiles are ignored.
    static SmartPtr<CryptoManager> getInstance(SmartPtr<IProfileReader> profile);
    // Forgets the process-wide manager. Tests only; no product path calls it.
    static void resetForTesting();

    // 1: the verification-context module; 15: certificate validation (built with the validation
    // services); others: the module of "Cryptography/Provider/DefaultProvider" (only "CAPI").
    SmartPtr<ICryptoService> getService(int32_t serviceId) override;
    bool hasPrivateSession() override;
    int32_t getPrivateKeyType() override;
    int32_t getModuleId(int32_t serviceId) override;
    virtual ~CryptoManager();

    // Counts its calls; the first with true installs the framework's MD5 digest creator.
    static void installDigestCreator(bool install);
    static int digestCreatorCalls();
    // Undoes installDigestCreator. Tests only.
    static void resetDigestCreatorForTesting();

private:
    explicit CryptoManager(SmartPtr<IProfileReader> profile) : profile_(profile) {}
    void initCryptoProvider(SmartPtr<ICryptoServiceProvider>& provider, int32_t type, uint32_t flags);
    void initCertValProvider();

    SmartPtr<ICryptoServiceProvider> general_;
    SmartPtr<ICryptoServiceProvider> certValidation_;
    SmartPtr<ICryptoServiceProvider> verifyContext_;
    SmartPtr<IProfileReader> profile_;
};

// MD5 through the manager's hashing service (service 1).
class CryptoManagerDigest : public Korvath::Util::IDigest {
public:
    CryptoManagerDigest();
    void update(const ByteBuffer& data) override;
    ByteBuffer getDigest() override;

private:
    SmartPtr<IHashing> hashing_;
};

SmartPtr<Korvath::Util::IDigest> createCryptoManagerDigest();

// Registers installDigestCreator(true) as the framework start-up's last step.
void registerCryptoStartup();

}  // namespace Korvath::CryptoManager
