#pragma once
// Intermediate certificates from the settings ("Cryptography/Provider/CAPI/AdditionalStore/Intermediate1",
// 2, ...), as a memory store the chain engine searches besides the system stores.
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "common/lib/framework/profile/ProfileInterfaces.h"

namespace Korvath::Crypto {

// A memory store of the entries that decode (the caller owns it), or null when there are none.
pc::HCERTSTORE buildAdditionalStore(Korvath::Util::SmartPtr<Korvath::Profile::IProfileReader> profile);

}  // namespace Korvath::Crypto
