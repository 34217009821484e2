#include "project/xol/control/settings/ResultCodes.h"

#include "project/xol/control/settings/BridgeStaticTables.h"

namespace Korvath::SigCtrl {

int toBridgeResultCode(int errorCode) {
    for (const auto& [code, result] : Bridge::errorCodeMap())
        if (code == errorCode) return result;
    return kResultUnknownError;
}

}  // namespace Korvath::SigCtrl
