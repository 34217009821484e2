/*
 * Hands out certificate validation services bound to this module and refuses other service ids and
 * private key queries with exceptions. A service reads the server address from the module when it
 * is constructed, and the application id and port on each validation.
 */
#include "common/lib/framework/cryptocam/CAMModule.h"

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocam/CAMCertValidationImpl.h"
#include "common/lib/framework/cryptocam/CamProtocol.h"

namespace Korvath::Crypto {

namespace {
// Zero means no override, so port() falls back to Cam::kPort.
uint16_t gPortOverride = 0;
}

SmartPtr<CAMModule> CAMModule::create(const String& serverAddress, const ByteBuffer& applicationId) {
    return SelfReferencingClass::create(serverAddress, applicationId);
}

SmartPtr<ICryptoService> CAMModule::getService(int32_t id) {
    if (id != kCertValidation)
        throw NotImplementedException(serviceIdToString(id), u"CAM", u"CAMModule::getService", KORVATH_CRYPTO_WHERE);
    // The service gets only a weak reference, so it does not keep the module alive.
    return SmartPtr<ICryptoService>(new CAMCertValidationImpl(weak_self()));
}

int32_t CAMModule::getPrivateKeyType() {
    throw PrivateSessionRequiredException(u"no private session in this module", u"CAM", u"CAMModule::getPrivateKeyType",
                                          KORVATH_CRYPTO_WHERE);
}

void CAMModule::setPortForTesting(uint16_t port) { gPortOverride = port; }
uint16_t CAMModule::port() { return gPortOverride ? gPortOverride : Cam::kPort; }

}  // namespace Korvath::Crypto
