/*
 * Hands the distinguished name to the platform's extractCommonName and returns its result
 * unchanged.
 */
#include "platform/base/CommonName.h"
#include "project/xol/control/settings/CeremonyUtilities.h"

namespace Korvath::SigCtrl {

std::string extract_common_name(const std::string& dn) { return platform::extractCommonName(dn); }

}  // namespace Korvath::SigCtrl
