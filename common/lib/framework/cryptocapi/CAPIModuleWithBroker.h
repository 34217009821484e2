#pragma once
// A CryptoAPI module whose provider lives in the reader broker: its services carry out their
// CryptoAPI calls as broker requests. Services it has no broker form of are the local ones, on a
// local verification context of the same provider type.
#include "common/lib/framework/crypto/BrokerCommunicator.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPIModuleWithBroker : public CAPIModule {
public:
    static SmartPtr<CAPIModule> createVerifyContext(SmartPtr<IProfileReader> profile, const String& providerName,
                                                    int32_t providerType, uint32_t flags);
    // The container the broker's "My" store names for the certificate; its key is checked against it.
    static SmartPtr<CAPIModule> createForContainer(const String& container, int32_t keySpec,
                                                   SmartPtr<IProfileReader> profile, const String& providerName,
                                                   int32_t providerType, uint32_t flags,
                                                   const ByteBuffer& certificate);
    ~CAPIModuleWithBroker() override;

    SmartPtr<ICryptoService> getService(int32_t serviceId) override;
    // Asks the broker; an algorithm it lacks throws (never false).
    bool isAlgSupported(pc::ALG_ID alg) override;
    virtual uint32_t getRemoteProviderHandle() { return remote_; }

private:
    CAPIModuleWithBroker() = default;
    static SmartPtr<CAPIModule> make();
    void openProvider(const String& container, const String& provider, int32_t type, uint32_t flags, bool create);
    CertCtxInfo getProviderInfoWithBroker(const ByteBuffer& certificate);
    void checkKeyWithBroker(const ByteBuffer& certificate);

    uint32_t remote_ = 0;
};

// A failed broker operation as the failed CryptoAPI call it stands for, with the broker's error.
[[noreturn]] void throwBrokerFailure(const char* api, const char* function, int line);
#define KORVATH_BROKER_FAIL(api, function) ::Korvath::Crypto::throwBrokerFailure(api, function, __LINE__)

}  // namespace Korvath::Crypto
