#include "server/core/StartupSettings.h"

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"

namespace Server {

namespace {
void raiseToWorkingMinimum(const char* name, int& value, int least) {
    if (value >= least) return;
    appLog(kLogWarning,
           "The registry value [%s] holds [%d], below the least that keeps a working log; %d is used.\n", name,
           value, least);
    value = least;
}
}  // namespace

void clampLogSettings(LogSettings& s) {
    if (static_cast<unsigned>(s.maxFiles) > 100u) s.maxFiles = 100;
    if (static_cast<unsigned>(s.maxFileSize) > 10000u) s.maxFileSize = 10000;
    raiseToWorkingMinimum("Maxfiles", s.maxFiles, kLeastMaxFiles);
    raiseToWorkingMinimum("Maxfilesize", s.maxFileSize, kLeastMaxFileSize);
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
    if (f.userSwitchDetection == "Legacy" || f.remoteDesktopAllowed) return SessionDecision::Run;
    return f.onConsoleSession ? SessionDecision::Run : SessionDecision::NotConsoleUser;
}

}  // namespace Server
