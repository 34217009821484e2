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

    // `profile` gives "ReaderBrokerX/Timeout" (milliseconds; 3000 when missing) and
    // "Directories/InstallDir", the absolute folder that holds "Vurar/QUBRBroker.exe". The process-wide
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
    bool CryptInitHash(uint32_t handle, uint32_t alg) override;
    bool CryptHashData(const ByteBuffer& data, uint32_t flags) override;
    bool CryptGetHashParam(uint32_t param, uint8_t* buffer, uint32_t* length, uint32_t flags) override;
    CertValidationStatus ValidateCert(uint32_t validationId, const ByteBuffer& certificate, const DateTime& time) override;
    uint32_t GetLastBrokerError() override { return lastError_; }

    pid_t brokerProcess() const { return pid_; }
    uint32_t timeout() const { return timeout_; }

private:
    using Writer = std::function<void(BrokerWriter&)>;
    using Reader = std::function<bool(BrokerReader&, bool result)>;
    // Writes the request, waits for the reply and hands its payload to `read`.
    bool request(uint32_t code, const Writer& write, const Reader& read);
    void GetData();
    void CreateReaderBrokerProcess();
    uint8_t* mapView();
    void unmapView();
    [[noreturn]] void failure(const char* what, uint32_t error, const char* function);

    SmartPtr<Korvath::Profile::IProfileReader> profile_;
    std::string prefix_;
    std::unique_ptr<ReaderBrokerHandle> handle_;
    pid_t pid_ = 0;
    uint8_t* view_ = nullptr;
    uint32_t timeout_ = 3000;
    uint32_t lastError_ = 0xFFFFFFFFu;
};

}  // namespace Korvath::Crypto
