#pragma once
// The CAPI validation's own CRL check, run when issuer names chain only loosely: CRLs of the user's
// "CA" store or downloaded from the distribution points (kept in "CA"), each checked against its
// expected issuer and the validation time before it is used or kept.
#include <string>
#include <vector>

#include "common/lib/framework/crypto/CertObjects.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "platform/crypt/Chain.h"

namespace Korvath::Crypto {

// Writes revoked, validationCode, revocationMode, revocationSource and policyInvalid; the caller
// prepares a status whose tri-states are unknown. The profile gives the download time-out.
void checkCrlRevocation(pc::PCCERT_CHAIN_CONTEXT chain, const platform::FILETIME& time, CertValidationStatus& status,
                        Korvath::Util::SmartPtr<Korvath::Profile::IProfileReader> profile);

// The URL at or after `index` that begins with `scheme` (any case), as ANSI text; for "file://" the path
// after it. `index` ends just behind it, or at the end when there is none (empty result).
std::string firstUrlWithScheme(const std::vector<std::u16string>& urls, const std::u16string& scheme, size_t& index);

// The URL retrieval time-out from the "Cryptography/Provider/CAPI/Timeout" setting: a value that is not
// positive gives the default 15000 ms.
platform::DWORD urlRetrievalTimeoutMs(int32_t setting);

// RFC 5280 CRLReason to the status's code: 0-6 as they are, 8 to 7, 9 to 8, 10 to 9, others 10.
int32_t mapCrlReason(int32_t reason);

}  // namespace Korvath::Crypto
