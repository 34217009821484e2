#pragma once
// What one ceremony learns once and uses for each of its approvals: the store's latest listing with the
// details of its certificates, the chosen certificate's open signing key, the validation of each certificate
// it checks, the chain it embeds and the Base64 text of its signer certificate.
// Kept with the ceremony's state and dropped when the ceremony ends (CControl::endCeremony), so nothing
// learnt here outlives the ceremony; a validation or a chain answers for a few seconds at most even within it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/lib/util/String.h"
#include "project/xol/control/bridgebase/ExportedTypes.h"
#include "project/xol/control/certstore/NatModLib.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"

namespace Korvath::SigCtrl {

// Seconds a kept validation or chain answers for: long enough for the approvals of one request, short
// enough that a certificate revoked meanwhile is seen by the next request that checks it.
inline constexpr int64_t kCeremonyCacheMaxAgeSeconds = 5;

struct CeremonyCache {
    struct Chain {
        std::vector<Meridane::Util::String> intermediates, roots, crls, ocsps;
        int64_t madeAtMs = 0;  // CeremonyServices::monotonicMs
    };
    struct Validation {
        Meridane::Crypto::CertStatus status;
        int64_t madeAtMs = 0;
    };
    // The latest listing of the store; keys, validations and chains by the certificate's DER bytes. Only
    // successes are kept, so a failure is tried again.
    std::unique_ptr<NatModLib::SigningIds> ids;
    // Details by certificate text (a pure function of it): the listing and the choice read them once.
    std::map<std::string, CertDetails> details;
    std::map<std::string, std::unique_ptr<NatModLib::SigningKey>> keys;
    std::map<std::string, Validation> validations;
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
