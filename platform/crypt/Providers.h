#pragma once
// The table of cryptographic service providers the layer offers.
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypt/Types.h"

namespace platform::crypt {

struct ProviderAlg {
    ALG_ID id;
    DWORD bits;
    const char* name;
};

struct ProviderInfo {
    std::u16string name;
    DWORD type;
    bool smartCard;
    std::vector<ProviderAlg> algs;   // only those this build can serve (DES and RC2 need the legacy provider)
    bool supports(ALG_ID alg) const;
    DWORD defaultBits(ALG_ID alg) const;   // 0 when unknown
};

const std::vector<ProviderInfo>& providers();
// Exact name (case-insensitive, as the registry keys of providers are); null when unknown.
const ProviderInfo* findProvider(std::u16string_view name);
// The default provider of a type; null when the type has none.
const ProviderInfo* defaultProvider(DWORD type);

}  // namespace platform::crypt
