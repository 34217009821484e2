#pragma once
// The CML module: one library session from creation to destruction; serves certificate validation.
#include <string>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "common/lib/framework/cryptocml/CmlApi.h"
#include "common/lib/framework/util/SelfReferencingClass.h"
#include "platform/base/Module.h"

namespace Korvath::Crypto {

// The library's entry points, bound from libcmapi.so and libcmlasn.so in the program's own folder.
struct CmlFcts {
    void init();
    platform::LibraryHandle cmapi, cmlasn;
    CM_CreateSession_t createSession = nullptr;
    CM_CreateSessionExt_t createSessionExt = nullptr;
    CM_DestroySession_t destroySession = nullptr;
    CM_RetrieveKey_t retrieveKey = nullptr;
    CM_FreeValidKey_t freeValidKey = nullptr;
    CM_DecodeCert_t decodeCert = nullptr;
    CM_FreeCert_t freeCert = nullptr;

    // The folder the libraries are loaded from; tests name another (empty restores the default).
    static void setLibraryFolderForTesting(const std::string& folder);
    static std::string libraryFolder();
};

class CMLModule : public Korvath::Util::SelfReferencingClass<CMLModule, ICryptoServiceProvider> {
public:
    static SmartPtr<CMLModule> create(const String& configFolder, const String& tokenInterface);
    void init(const String& folder, const String& secondFolder, const String& tokenInterface);

    SmartPtr<ICryptoService> getService(int32_t serviceId) override;
    bool hasPrivateSession() override { return false; }
    int32_t getPrivateKeyType() override;
    int32_t getModuleId(int32_t) override { return kCmlModule; }
    virtual ~CMLModule();
    virtual uint32_t getSessionId() { return sessionId_; }
    const CmlFcts& functions() const { return fcts_; }

private:
    friend class Korvath::Util::SelfReferencingClass<CMLModule, ICryptoServiceProvider>;
    CMLModule() = default;

    CmlFcts fcts_;
    uint32_t sessionId_ = 0;
    CryptProv csp_;   // handed to the library for the session's lifetime
    std::string folder_;
};

class CMLCertValidationImpl : public ICertValidation {
public:
    explicit CMLCertValidationImpl(const WeakPtr<CMLModule>& module) : module_(module) {}
    void setProfile(SmartPtr<IProfileReader>) override {}
    CertValidationStatus validateCert(const ByteBuffer& certificate, const DateTime& time) override;
    CertValidationStatus validateCertForSigning(const ByteBuffer& certificate, const DateTime& time,
                                                int32_t hashAlg) override;
    virtual void _mapCmlError(const CmlErrorEntry& entry, bool isEnd, CertValidationStatus& status);

private:
    WeakPtr<CMLModule> module_;
};

// A library call that failed: "%s (returned %d)" with the function's name and status.
class CMLInternalFunctionFailedException : public InternalFunctionFailedException {
public:
    CMLInternalFunctionFailedException(const char* function, int32_t status);
    int32_t status() const { return status_; }
    const String& libraryFunction() const { return function_; }

private:
    int32_t status_;
    String function_;
};

}  // namespace Korvath::Crypto
