#pragma once
// Plain owners of provider, key and hash handles that the named wrappers do not cover: providers
// opened by name, and key containers that exist only for one operation.
#include <memory>

#include "common/lib/framework/util/String.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

namespace pc = platform::crypt;

struct ProvReleaser {
    void operator()(pc::ProvObject* p) const { pc::CryptReleaseContext(p, 0); }
};
struct KeyReleaser {
    void operator()(pc::KeyObject* k) const { pc::CryptDestroyKey(k); }
};
struct HashReleaser {
    void operator()(pc::HashObject* h) const { pc::CryptDestroyHash(h); }
};
using ProvPtr = std::unique_ptr<pc::ProvObject, ProvReleaser>;
using KeyPtr = std::unique_ptr<pc::KeyObject, KeyReleaser>;
using HashPtr = std::unique_ptr<pc::HashObject, HashReleaser>;

// A verification context of the named provider (empty: the type's default); CAPI failure
// "CryptAcquireContext" raised for `function`.
ProvPtr acquireVerifyContext(const Korvath::Util::String& provider, uint32_t type, const char* function);

// A new key container that is deleted again with its keys when the owner goes.
class TemporaryContainer {
public:
    TemporaryContainer(uint32_t providerType, const char* function);
    ~TemporaryContainer();
    TemporaryContainer(const TemporaryContainer&) = delete;
    TemporaryContainer& operator=(const TemporaryContainer&) = delete;
    pc::HCRYPTPROV get() const { return prov_.get(); }

private:
    Korvath::Util::String name_;
    uint32_t type_;
    ProvPtr prov_;
};

}  // namespace Korvath::Crypto
