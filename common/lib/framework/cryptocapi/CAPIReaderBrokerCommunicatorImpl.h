#pragma once
// The communicator over one shared view and three events: each request is written into the view,
// the broker is woken, and its reply is read back from the same view.
#include <sys/types.h>

#include <functional>
#include <memory>

#include "common/lib/framework/crypto/BrokerCommunicator.h"
#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "platform/shm/Shm.h"

namespace Korvath::Crypto {

class BrokerReader;
class BrokerWriter;

// The kernel objects of one conversation.
struct ReaderBrokerHandle {
    std::unique_ptr<platform::shm::FileMapping> mapping;
    std::unique_ptr<platform::shm::Event> stop;
    std::unique_ptr<platform::shm::Event> reader;
    std::unique_ptr<platform::shm::Event> broker;
    ~ReaderBrokerHandle();
};

class CAPIReaderBrokerCommunicatorImpl : public IBrokerCommunicator {
public:
    static constexpr size_t kViewSize = 0x1000000;

    // `profile` gives "ReaderBrokerX/Timeout" (milliseconds; 3000 when missing; a module made here
    // brings its own profile for it) and "Directories/InstallDir", the absolute folder that holds "Vurar/QUBRBroker.exe". The process-wide
    // profile is left as it is. `objectPrefix` keeps the names of concurrent tests apart.
    explicit CAPIReaderBrokerCommunicatorImpl(SmartPtr<Korvath::Profile::IProfileReader> profile,
                                              const std::string& objectPrefix = std::string());
    ~CAPIReaderBrokerCommunicatorImpl() override;

    void Init();
    void Uninit();

    bool CryptInitProv(const String& container, const String& provider, uint32_t type, uint32_t flags, bool create,
                       bool deleteOnRelease, uint32_t* handle) override;
    bool CryptReleaseProv(uint32_t handle) override;
    bool IsAlgSupported(uint32_t handle, uint32_t alg) override;
    bool CryptImportKey(const ByteBuffer& blob, uint32_t publicKeyWord, uint32_t flags) override;
    bool CryptDeriveKey(uint32_t handle, uint32_t alg, uint32_t flags) override;
    bool CryptImportPublicKeyInfo(uint32_t handle, uint32_t encoding) override;
    bool GetPublicKeyLength(uint32_t encoding, uint32_t* bits) override;
    bool CryptGetKeyParam(uint32_t param, uint8_t* buffer, uint32_t* length, uint32_t flags) override;
    bool CryptSetKeyParam(uint32_t param, const ByteBuffer& value, uint32_t flags) override;
    bool CryptDecrypt(bool final, uint32_t flags, uint8_t* data, uint32_t* length) override;
    bool ValidateCertSignature(const String& provider, uint32_t word, const ByteBuffer& keyBlob, uint32_t keySpec,
                               uint32_t encoding, const ByteBuffer& certificate) override;
    bool CryptInitHash(uint32_t handle, uint32_t alg) override;
    bool CryptHashData(const uint8_t* data, uint32_t length, uint32_t flags) override;
    bool CryptGetHashParam(uint32_t param, uint8_t* buffer, uint32_t* length, uint32_t flags) override;
    bool CryptSetHashParam(uint32_t param, const ByteBuffer& value, uint32_t flags) override;
    bool CryptSignHash(uint32_t keySpec, uint32_t flags, uint32_t bufferSize, ByteBuffer& signature) override;
    bool CryptVerifySignature(const ByteBuffer& signature, uint32_t flags) override;
    bool CreateCertificateChainEngine(uint32_t argument) override;
    bool CertOpenSysStore(const String& storeName) override;
    bool CertGetName(uint32_t nameType, uint32_t flags, char* buffer, uint32_t bufferSize) override;
    bool GetCertContextProperty(uint32_t propertyId, uint32_t bufferSize, ByteBuffer& value) override;
    bool GetCertContextInStoreProperty(uint32_t propertyId, uint32_t bufferSize, uint32_t* length,
                                       ByteBuffer* value) override;
    bool ParseKeyUsageExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value, uint32_t flags,
                                uint32_t* bits) override;
    bool ParseCrlDistPointExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                                    uint32_t flags, std::string& text) override;
    bool ParseAuthInfoAccessExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                                      uint32_t flags, std::string& text) override;
    bool ParseCertPoliciesExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                                    uint32_t flags, std::vector<BrokerPolicy>& policies) override;
    bool GetCertCtxInfo(uint32_t propertyId, BrokerKeyProvInfo& info) override;
    bool CertFreeCertificateContext() override;
    bool CertCreateCertificateContext(uint32_t encoding, const ByteBuffer& certificate,
                                      BrokerCertificate& context) override;
    bool CertCreateCertificateContextInStore(uint32_t encoding, const ByteBuffer& certificate,
                                             BrokerCertificate& context) override;
    bool CertEnumCertificates(BrokerCertificate& context) override;
    bool CertFindCertificate(uint32_t encoding, uint32_t findFlags, uint32_t findType,
                             BrokerCertificate& context) override;
    bool CertFindExt(const std::string& oid, BrokerExtension& extension) override;
    bool GetCertificateChain(uint32_t second, uint32_t first, uint32_t thirdSecondWord, uint32_t fourth,
                             BrokerChain& chain) override;
    bool Pbkdf2Sha1Tdes(const std::string& first, uint32_t second, const std::string& third, uint8_t* out,
                        uint32_t length) override;
    bool GetRegValue(uint32_t rootKey, const std::string& subKey, const std::string& valueName, uint32_t* type,
                     uint8_t* data, uint32_t* length) override;
    bool QueryWideString(const String& text, uint32_t* word) override;
    bool GetBrokerExecutableFiles(std::vector<std::string>& files) override;
    bool GetIssuerCert(const ByteBuffer& certificate, ByteBuffer& issuer) override;
    bool CreateCertValidation(uint32_t* validationId) override;
    bool ReleaseCertValidation(uint32_t validationId) override;
    bool SetCertValidationProfile(uint32_t validationId) override;
    CertValidationStatus ValidateCert(uint32_t validationId, const ByteBuffer& certificate, const DateTime& time) override;
    SmartPtr<ICryptoServiceProvider> CreateModule(SmartPtr<Korvath::Profile::IProfileReader> profile,
                                                  const String& provider, int32_t providerType,
                                                  uint32_t flags) override;
    SmartPtr<ICryptoServiceProvider> CreateVerifyContextModule(SmartPtr<Korvath::Profile::IProfileReader> profile) override;
    SmartPtr<ICryptoServiceProvider> CreateModuleForKey(const String& container, int32_t keySpec,
                                                        SmartPtr<Korvath::Profile::IProfileReader> profile,
                                                        const String& provider, int32_t providerType, uint32_t flags,
                                                        const ByteBuffer& certificate) override;
    uint32_t GetLastBrokerError() override { return lastError_; }

    pid_t brokerProcess() const { return broker_ ? broker_->pid() : 0; }
    uint32_t timeout() const { return timeout_; }

private:
    using Writer = std::function<void(BrokerWriter&)>;
    using Reader = std::function<bool(BrokerReader&, bool result)>;
    // Writes the request, waits for the reply and hands its payload to `read`, which must use up
    // exactly the payload the reply states.
    bool request(uint32_t code, const Writer& write, const Reader& read);
    // Signals the request and waits for the broker; false when it is gone or silent.
    bool GetData();
    void CreateReaderBrokerProcess();
    // The conversation's mapping, refused (and dropped) when it is missing or was cut down.
    platform::shm::FileMapping& mapping();
    // A request whose payload (only a result word, or nothing) is read as it stands.
    bool plain(uint32_t code, const Writer& write);
    bool wordReply(uint32_t code, const Writer& write, uint32_t* word);
    bool certificateReply(uint32_t code, const Writer& write, BrokerCertificate& context);
    bool textReply(uint32_t code, const Writer& write, std::string& text);
    // A parameter read into the caller's buffer (key and hash parameters).
    bool paramReply(uint32_t code, uint32_t param, uint8_t* buffer, uint32_t* length, uint32_t flags);
    static std::string ansiOf(const String& s);
    [[noreturn]] void failure(const char* what, uint32_t error, const char* function);

    SmartPtr<Korvath::Profile::IProfileReader> profile_;
    // Where the time-out is read: the given profile until a module brings its own.
    SmartPtr<Korvath::Profile::IProfileReader> timeoutProfile_;
    std::string prefix_;
    std::unique_ptr<ReaderBrokerHandle> handle_;
    std::unique_ptr<platform::shm::ChildProcess> broker_;
    uint32_t timeout_ = 3000;
    uint32_t lastError_ = 0xFFFFFFFFu;
};

}  // namespace Korvath::Crypto
