#pragma once
// The CAM module: serves only certificate validation (service 15), by asking a CAM server.
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/util/SelfReferencingClass.h"

namespace Korvath::Crypto {

class CAMModule : public Korvath::Util::SelfReferencingClass<CAMModule, ICryptoServiceProvider> {
public:
    static SmartPtr<CAMModule> create(const String& serverAddress, const ByteBuffer& applicationId);

    SmartPtr<ICryptoService> getService(int32_t serviceId) override;
    bool hasPrivateSession() override { return false; }
    int32_t getPrivateKeyType() override;
    int32_t getModuleId(int32_t) override { return kCamModule; }
    virtual ~CAMModule() = default;
    virtual String getServerAddress() { return serverAddress_; }
    virtual ByteBuffer getApplicationId() { return applicationId_; }

    // The server's port is 7777; tests point it elsewhere (0 restores it).
    static void setPortForTesting(uint16_t port);
    static uint16_t port();

private:
    friend class Korvath::Util::SelfReferencingClass<CAMModule, ICryptoServiceProvider>;
    CAMModule(const String& address, const ByteBuffer& id) : serverAddress_(address), applicationId_(id) {}

    String serverAddress_;
    ByteBuffer applicationId_;
};

}  // namespace Korvath::Crypto
