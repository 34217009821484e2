// The modules whose provider lives in the broker. Each keeps its profile for the time-out setting.
#include "common/lib/framework/cryptocapi/CAPIModuleWithBroker.h"
#include "common/lib/framework/cryptocapi/CAPIReaderBrokerCommunicatorImpl.h"

namespace Korvath::Crypto {

// Creates crypto modules through CAPIModuleWithBroker and keeps track of whose profile rules the
// time-out. CreateVerifyContextModule goes through CreateModule with a fixed provider type and
// flag, while CreateModuleForKey builds from a container. The two that build store a non-null
// profile in timeoutProfile_ first, so the last one given applies to the whole communicator, not
// just to its own module.
SmartPtr<ICryptoServiceProvider> CAPIReaderBrokerCommunicatorImpl::CreateModule(
    SmartPtr<Korvath::Profile::IProfileReader> profile, const String& provider, int32_t providerType, uint32_t flags) {
    if (profile) timeoutProfile_ = profile;
    return SmartPtr<ICryptoServiceProvider>(CAPIModuleWithBroker::createVerifyContext(profile, provider, providerType, flags));
}

SmartPtr<ICryptoServiceProvider> CAPIReaderBrokerCommunicatorImpl::CreateVerifyContextModule(
    SmartPtr<Korvath::Profile::IProfileReader> profile) {
    return CreateModule(profile, String(), static_cast<int32_t>(pc::PROV_RSA_AES), pc::CRYPT_VERIFYCONTEXT);
}

SmartPtr<ICryptoServiceProvider> CAPIReaderBrokerCommunicatorImpl::CreateModuleForKey(
    const String& container, int32_t keySpec, SmartPtr<Korvath::Profile::IProfileReader> profile, const String& provider,
    int32_t providerType, uint32_t flags, const ByteBuffer& certificate) {
    // A null profile keeps the time-out source already in place, yet is still passed on to the
    // module.
    if (profile) timeoutProfile_ = profile;
    return SmartPtr<ICryptoServiceProvider>(
        CAPIModuleWithBroker::createForContainer(container, keySpec, profile, provider, providerType, flags, certificate));
}

}  // namespace Korvath::Crypto
