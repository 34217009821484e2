#pragma once
// Process-wide tables of the bridge, fixed when the library loads: the registry hive orders, the registry
// failures taken for "not configured", and the ceremony's result-code table.
#include <array>
#include <utility>
#include <vector>

#include "platform/base/Types.h"

namespace Bridge {

// Hive indexes: 1 the local machine, 0 the current user.
inline constexpr std::array<int, 2> localMachineFirst{1, 0};
inline constexpr std::array<int, 2> currentUserFirst{0, 1};

// A registry read that failed because the value or key is missing: the setting is not configured and the
// failure is not reported (0x80070002, 0x80070003, 0xA0010002).
bool isSilentRegistryError(platform::HRESULT hr);

// (ERROR_CODE, BridgeResultCode) pairs in table order, searched front to back.
const std::vector<std::pair<int, int>>& errorCodeMap();

// Builds the tables above that need building; the library's load-time start-up calls it before the
// framework starts. Calling it again does nothing.
void initBridgeStaticTables();

}  // namespace Bridge
