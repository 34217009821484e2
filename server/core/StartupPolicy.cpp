/*
 * Turns settings, the console session and the instance lock into start-up decisions.
 * checkSessionPolicy gathers the facts and leaves the verdict to decideSession; isOnConsoleSession
 * supplies the costly fact and lets the signed remote-desktop setting override it. The other
 * functions stand alone, and a setting that cannot be read falls back to a fixed answer instead of
 * stopping the start.
 */
#include "server/core/StartupPolicy.h"

#include <cctype>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/RegistrySettings.h"

namespace Server {
namespace {
std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7F can have, hence the
    // cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

bool remoteDesktopAllowed(const SessionInputs& in) {
    if (!in.decodeSetting) return false;
    std::string value;
    if (in.decodeSetting("QIV_ALLOW_REMOTE_DESKTOP", value) != 0) return false;
    return value == "1" || lower(value) == "true";
}

bool isOnConsoleSession(const SessionInputs& in) {
    // Asked first, so a valid permission answers true even when no session query was supplied.
    if (remoteDesktopAllowed(in)) return true;
    if (!in.sessions) return false;
    switch (platform::checkConsoleSession(*in.sessions, in.processUser)) {
        case platform::ConsoleCheck::ProcessUserOnConsole:
            appLog(kLogDebug, "The current process runs under the [%s] account.\n", in.processUser.c_str());
            return true;
        case platform::ConsoleCheck::RemoteSession:
            appLog(kLogDebug, "QIV is not allowed to run under Remote Desktop Connection.\n");
            return false;
        case platform::ConsoleCheck::NoActiveSession:
            appLog(kLogError, "Cannot find an active WTS session.\n");
            return false;
        case platform::ConsoleCheck::OtherUser:
            return false;
    }
    return false;
}

std::string userSwitchDetection() {
    std::string value = "Latest", error;
    // A negative result resets the value, so whatever the failed read left in it cannot reach the
    // policy.
    if (readRegistrySetting(RegistryHive::LocalMachine, "Meridane Halvern", "UserSwitchDetection", value, error) < 0)
        value = "Latest";
    return value;
}

SessionDecision checkSessionPolicy(const SessionInputs& in) {
    SessionFacts facts;
    facts.userSwitchDetection = userSwitchDetection();
    // "Legacy" skips the session query and its log lines; onConsoleSession then stays false, which
    // does no harm because decideSession tests for "Legacy" first. The remote-desktop permission
    // reaches the verdict through onConsoleSession, not through its own field.
    if (facts.userSwitchDetection != "Legacy") facts.onConsoleSession = isOnConsoleSession(in);
    return decideSession(facts);
}

bool pemFilesSigningEnabled() {
    std::string value, error;
    const auto hr = readRegistrySettingInOrder({RegistryHive::CurrentUser, RegistryHive::LocalMachine},
                                               "Meridane Halvern\\PemFilesSigning", "Enabled", value, error);
    if (hr < 0) {
        if (!isSilentRegistryError(hr)) appLog(kLogWarning, "%s\n", error.c_str());
        return false;
    }
    // Exactly "1" counts; "true" does not, unlike in remoteDesktopAllowed.
    return value == "1";
}

std::string instanceLockPath(const std::string& platformRoot) { return platformRoot + "/session/meridane-qiv.lock"; }

InstanceDecision decideInstance(bool lockHeld, int sameUserProcesses) {
    // Held with a count of 1 runs; held with 2 does not; without the lock no count helps. Counts
    // other than 2 leave the answer to the lock.
    return lockHeld && sameUserProcesses != 2 ? InstanceDecision::Run : InstanceDecision::AnotherInstance;
}

}  // namespace Server
