#pragma once
// Start-up decisions that depend only on settings.
#include <string>
#include <vector>

#include "server/core/Bridge.h"

namespace Server {

// The least log settings that keep a working log: below them every line rotated the log, and the copies
// were deleted as they were made, leaving only rotation notices.
inline constexpr int kLeastMaxFiles = 1;
inline constexpr int kLeastMaxFileSize = 100;   // 100 kB
// Maxfiles at most 100, Maxfilesize at most 10000, compared as unsigned (a negative value becomes the maximum);
// then each at least its working minimum, with a warning. Returns the warnings written (for the console).
std::vector<std::string> clampLogSettings(LogSettings& settings);
// 1 "Standard", 2 "Enterprise", 0 "Unknown", anything else empty.
std::string editionText(int edition);

enum class SessionDecision { Run, NotConsoleUser };
struct SessionFacts {
    bool remoteDesktopAllowed = false;   // a valid signed setting allows it
    std::string userSwitchDetection;     // registry value, "Latest" when absent
    bool onConsoleSession = false;       // the process user owns the active, local console session
};
SessionDecision decideSession(const SessionFacts& facts);

// The fixed list of ports, tried in order.
inline constexpr int kPorts[] = {26666, 31222, 32444, 44555, 47777, 48888};

}  // namespace Server
