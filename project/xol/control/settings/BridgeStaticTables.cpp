#include "project/xol/control/settings/BridgeStaticTables.h"

#include "platform/registry/RegistryValueRead.h"
#include "project/xol/control/qivprotocol/ErrorCode.h"

namespace Bridge {

bool isSilentRegistryError(platform::HRESULT hr) { return platform::isSilentRegistryError(hr); }

const std::vector<std::pair<int, int>>& errorCodeMap() {
    using namespace Korvath::QivProtocol;
    static const std::vector<std::pair<int, int>> table{
        {TOKEN_OK, 0},
        {INVALID_NONCE, 27},
        {EXPIRED_NONCE, 28},
        {INVALID_TOKEN, 21},
        {UNSUPPORTED_LEDRANE, 29},
        {TOKEN_NOT_SIGNED, 19},
        {INVALID_TOKEN_SIGNATURE, 16},
        {INVALID_TOKEN_SIGNATURE_CERTIFICATE, 17},
        {TAMPERED_MESSAGE, 42},
    };
    return table;
}

void initBridgeStaticTables() {
    // The hive orders are constants; the result-code table is built here so that it exists before any
    // export runs and goes away after everything built later.
    errorCodeMap();
}

}  // namespace Bridge
