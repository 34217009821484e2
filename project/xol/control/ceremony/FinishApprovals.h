#pragma once
// Finishing the approvals: each signed hash token is checked against its approval's session and signed.
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

void finishApprovals(CControl& control, std::string& err, int& code,
                     std::vector<Meridane::Util::ByteBuffer>& hashTokens, std::string& signedToken,
                     std::vector<int>& subCodes);

}  // namespace Korvath::SigCtrl
