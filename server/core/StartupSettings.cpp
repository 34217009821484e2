#include "server/core/StartupSettings.h"

namespace Server {

void clampLogSettings(LogSettings& s) {
    if (static_cast<unsigned>(s.maxFiles) > 100u) s.maxFiles = 100;
    if (static_cast<unsigned>(s.maxFileSize) > 10000u) s.maxFileSize = 10000;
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
