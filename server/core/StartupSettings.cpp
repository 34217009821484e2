/*
 * Applies fixed rules to values that were read elsewhere: log settings are forced into a working
 * range, and session facts become a run or refuse verdict. Nothing here reads the registry or the
 * session itself.
 */
#include "server/core/StartupSettings.h"

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"

namespace Server {

namespace {
void raiseToWorkingMinimum(const char* name, int& value, int least, std::vector<std::string>& said) {
    if (value >= least) return;
    // The text is built before value is overwritten, so it reports what the registry held.
    said.push_back("The registry value [" + std::string(name) + "] holds [" + std::to_string(value) +
                   "], below the least that keeps a working log; " + std::to_string(least) + " is used.");
    logText(kLogWarning, said.back() + "\n");
    value = least;
}
}  // namespace

std::vector<std::string> clampLogSettings(LogSettings& s) {
    // The caps must come before the minimums: -1 seen as unsigned is huge and becomes 100, whereas
    // raising first would turn it into 1. A maxFileSize of 50 passes the cap and is then raised to
    // 100, with a warning.
    if (static_cast<unsigned>(s.maxFiles) > 100u) s.maxFiles = 100;
    if (static_cast<unsigned>(s.maxFileSize) > 10000u) s.maxFileSize = 10000;
    std::vector<std::string> said;
    raiseToWorkingMinimum("Maxfiles", s.maxFiles, kLeastMaxFiles, said);
    raiseToWorkingMinimum("Maxfilesize", s.maxFileSize, kLeastMaxFileSize, said);
    return said;
}

std::string editionText(int edition) {
    switch (edition) {
        case 1: return "Standard";
        case 2: return "Enterprise";
        case 0: return "Unknown";
        default: return "";
    }
}

SessionDecision decideSession(const SessionFacts& f) {
    // Either of these two facts is enough by itself, so onConsoleSession matters only when both
    // fail.
    if (f.userSwitchDetection == "Legacy" || f.remoteDesktopAllowed) return SessionDecision::Run;
    return f.onConsoleSession ? SessionDecision::Run : SessionDecision::NotConsoleUser;
}

}  // namespace Server
