#pragma once
// Loading the approval parameters: the server's approval tokens are split, verified and kept in the control.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/bridgebase/ExportedTypes.h"
#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

void afterLoad(CControl& control, std::string& err, int& code, CertDetails& serverCert, std::vector<int>& subCodes);
// Splits code-page text at "_", skips empty pieces, decodes each piece from Base64 and hands it to `take`,
// one at a time, while `take` returns true. False when `take` stopped it.
bool forEachApprovalToken(std::string_view text, const std::function<bool(Meridane::Util::ByteBuffer)>& take);

}  // namespace Korvath::SigCtrl
