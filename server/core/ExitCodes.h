#pragma once
// What the exit code tells whoever started the server. The systemd user unit
// (tools/systemd/meridane-qiv.service) starts it again after every end except those it names in
// RestartPreventExitStatus: a second instance and a refusal to run here.
#include <string>

namespace Server {

// Ended by design (the ceremony limit, a TLS rotation, a critical update error, SIGINT): start me again.
constexpr int kExitEnded = 0;
// Another instance serves this user on this machine.
constexpr int kExitAnotherInstance = 2;
// Refused to run here: the user does not hold the console, or the stop event is set. Starting again at
// once would only refuse again: leave me down.
constexpr int kExitRefused = 3;
// The set-up failed (OpenSSL FIPS, the log or TLS files, no port): -1 as main's result, which the process
// exits with as 255.
constexpr int kExitFailed = 255;

// How the console names an end, with the code the process exits with: "(0)", "(255)", or for a refusal
// "(3: refused to run here, not started again)".
inline std::string exitNote(int code) {
    return "(" + std::to_string(code) + (code == kExitRefused ? ": refused to run here, not started again)" : ")");
}

}  // namespace Server
