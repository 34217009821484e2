/*
 * Resolves a private key reference into a crypto module. The constructor reads the provider
 * settings through a proxy over both readers and remembers whether it got a raw key or a container
 * name. createModule then builds from the key bytes, through the broker when there is one, or
 * directly from the container.
 */
#include "common/lib/framework/cryptocapi/CAPIPrivateInfo.h"

#include <openssl/crypto.h>

#include "common/lib/framework/crypto/BrokerCommunicator.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/profile/Conv.h"
#include "common/lib/framework/profile/ProxyProfile.h"

namespace Korvath::Crypto {

namespace Conv = Korvath::Profile::Conv;

CAPIPrivateInfo::CAPIPrivateInfo(SmartPtr<IProfileReader> first, SmartPtr<IProfileReader> second,
                                 const ByteBuffer* rawKey)
    : namedContainer_(rawKey == nullptr) {
    auto proxy = Korvath::Profile::ProxyProfile::create(false);
    proxy->addReader(first);
    proxy->addReader(second);
    profile_ = proxy;
    IProfileReader& reader = *profile_;
    Conv::get(reader, u"private/provname", providerName_, false, String());
    Conv::get(reader, u"private/provtype", providerType_, 0);
    Conv::get(reader, u"private/flags", flags_, 0);
    if (rawKey) {
        // Kept as the object's own copy, since createModule may run long after the caller's buffer
        // is gone.
        rawKey_.assign(rawKey->data(), rawKey->data() + rawKey->size());
    } else {
        // Read for a named container alone; with a raw key these two stay at their defaults and
        // createModule does not use them.
        Conv::get(reader, u"private/container", container_, false, String());
        Conv::get(reader, u"private/keytype", keySpec_, 0);
    }
}

SmartPtr<ICryptoServiceProvider> CAPIPrivateInfo::createModule(const ByteBuffer& certificate) {
    if (!namedContainer_) {
        // The factory takes a buffer: a copy for this call alone, wiped whatever the outcome.
        ByteBuffer blob(rawKey_.data(), static_cast<int>(rawKey_.size()));
        // Called by hand on both the normal and the throwing path; a new way out of this block
        // must call it too.
        const auto wipe = [&blob] {
            if (!blob.is_empty()) OPENSSL_cleanse(blob.data(), static_cast<size_t>(blob.size()));
        };
        try {
            auto module = CAPIModule::createFromRawKey(blob, profile_, providerName_, providerType_,
                                                       static_cast<uint32_t>(flags_));
            wipe();
            return module;
        } catch (...) {
            wipe();
            throw;
        }
    }
    // A broker takes precedence over opening the container in this process, and both routes
    // receive the same arguments.
    if (SmartPtr<IBrokerCommunicator> broker = getBrokerCommunicator())
        return broker->CreateModuleForKey(container_, keySpec_, profile_, providerName_, providerType_,
                                          static_cast<uint32_t>(flags_), certificate);
    return CAPIModule::createForContainer(container_, keySpec_, profile_, providerName_, providerType_,
                                          static_cast<uint32_t>(flags_), certificate);
}

}  // namespace Korvath::Crypto
