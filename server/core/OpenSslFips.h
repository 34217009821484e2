#pragma once
// Restricts the process's OpenSSL to the FIPS provider found beside the executable.
#include <memory>
#include <string>
#include <vector>

#include <openssl/provider.h>

#include "platform/base/Types.h"

namespace Server {

struct ProviderUnloader {
    void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, ProviderUnloader>;

class ProviderList {
public:
    // S_OK, or E_FAIL with the reason in errorText. `folder` holds openssl.cnf and the provider modules.
    platform::HRESULT initOpenSslFips(const std::string& folder, std::string& errorText);
    size_t size() const { return providers_.size(); }

private:
    std::vector<ProviderHandle> providers_;
};

// The pending OpenSSL errors as "OpenSSL error:\n\t<e1>\n\t<e2>…", empty when none; the queue is emptied.
std::string openSslErrorText();

}  // namespace Server
