#pragma once
// Loading the approval parameters: the server's approval tokens are split, verified and kept in the control.
#include <string>
#include <string_view>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/bridgebase/ExportedTypes.h"
#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

void afterLoad(CControl& control, std::string& err, int& code, CertDetails& serverCert, std::vector<int>& subCodes);
// Splits code-page text at "_", skips empty pieces and decodes each piece from Base64.
void splitApprovalTokens(std::string_view text, std::vector<Meridane::Util::ByteBuffer>& tokens);

}  // namespace Korvath::SigCtrl
