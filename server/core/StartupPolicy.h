#pragma once
// The start-up checks main applies before it serves: the session policy (signed remote-desktop setting,
// "UserSwitchDetection", the console session), the PEM-files switch and the one-instance rule. The bridge
// call and the session query come in from outside, so that the decision main takes is the one tested.
#include <functional>
#include <string>

#include "platform/session/ConsoleSession.h"
#include "server/core/StartupSettings.h"

namespace Server {

struct SessionInputs {
    // nbridgeDecodeAndValidateSetting: 0 and the value when the signed setting is present and valid.
    std::function<int(const std::string& name, std::string& value)> decodeSetting;
    const platform::ISessionQuery* sessions = nullptr;
    std::string processUser;   // name@domain
};

// "QIV_ALLOW_REMOTE_DESKTOP" valid and "1" or "true" (any case).
bool remoteDesktopAllowed(const SessionInputs& in);
// The process user holds the active, local console session; each refusal is logged.
bool isOnConsoleSession(const SessionInputs& in);
// "UserSwitchDetection" of the local machine, "Latest" when absent.
std::string userSwitchDetection();
// The whole session policy as main applies it.
SessionDecision checkSessionPolicy(const SessionInputs& in);

// "Enabled" = "1" under "Meridane Halvern\PemFilesSigning" (current user, then local machine).
bool pemFilesSigningEnabled();

// Where the one-instance lock lives: under the emulated machine's root, whatever TMPDIR says.
std::string instanceLockPath(const std::string& platformRoot);
enum class InstanceDecision { Run, AnotherInstance };
// The lock decides, and a scan that found another process of this user on this machine (2) does too.
InstanceDecision decideInstance(bool lockHeld, int sameUserProcesses);

}  // namespace Server
