#pragma once
// What one ceremony learns once and uses for each of its approvals: the store's latest listing, the chosen
// certificate's open signing key, the validation of each certificate it checks, the chain it embeds and the
// Base64 text of its signer certificate.
// Kept with the ceremony's state and dropped with it, so nothing learnt here outlives the ceremony.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/lib/util/String.h"
#include "project/xol/control/certstore/NatModLib.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"

namespace Korvath::SigCtrl {

struct CeremonyCache {
    struct Chain {
        std::vector<Meridane::Util::String> intermediates, roots, crls, ocsps;
    };
    // The latest listing of the store; keys, validations and chains by the certificate's DER bytes. Only
    // successes are kept, so a failure is tried again.
    std::unique_ptr<NatModLib::SigningIds> ids;
    std::map<std::string, std::unique_ptr<NatModLib::SigningKey>> keys;
    std::map<std::string, Meridane::Crypto::CertStatus> validations;
    std::map<std::string, Chain> chains;
    // Shared by every token of the ceremony, so that the text's code-page form is made once as well.
    std::map<std::string, Meridane::Util::String> certificateTexts;
};

// While a scope lives, the default ceremony services of its thread use its cache; scopes nest.
class CeremonyCacheScope {
public:
    explicit CeremonyCacheScope(CeremonyCache& cache);
    ~CeremonyCacheScope();
    CeremonyCacheScope(const CeremonyCacheScope&) = delete;
    CeremonyCacheScope& operator=(const CeremonyCacheScope&) = delete;

private:
    CeremonyCache* previous_;
};

// The cache of the innermost scope of this thread; null outside any.
CeremonyCache* currentCeremonyCache();

}  // namespace Korvath::SigCtrl
