#pragma once
// Finishing the approvals: each signed hash token is checked against its approval's session and signed.
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

// Bytes of a session record: the nonce and its time.
inline constexpr int kSessionRecordSize = 24;

// The place of a received hash token: the pending request of the current choice whose session record the
// token echoes (its Base64 session text). True the first time only; false for a session of no pending
// request, or of one already answered.
bool claimHashTokenPlace(CControl& control, const std::string& sessionText);

void finishApprovals(CControl& control, std::string& err, int& code,
                     std::vector<Meridane::Util::ByteBuffer>& hashTokens, std::string& signedToken,
                     std::vector<int>& subCodes);

}  // namespace Korvath::SigCtrl
