#pragma once
// The "protocol" block of one token.
#include <cstdint>
#include <string>

namespace Korvath::QivProtocol {

struct TokenProtocolInfo {
    int32_t versionMajor = 1;
    int32_t versionMinor = 0;
    int32_t maxSupportedMajor = 1;
    int32_t maxSupportedMinor = 0;
    int32_t minRequiredMajor = 1;
    int32_t minRequiredMinor = 0;
    // Text of "value" (below 4.0) or "data" (4.0 on): the ceremony's session text that the server echoes.
    std::string value;
    // Kept for the remote-signing mode; nothing fills it today.
    std::string secondText;
};

}  // namespace Korvath::QivProtocol
