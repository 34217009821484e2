/*
 * Decides whether the process user holds the local console. The concrete query takes the settings
 * file first and otherwise asks logind, handing it the process user as fallback;
 * checkConsoleSession then turns the resulting ActiveSession into one verdict. The query comes in
 * as a parameter, so another ISessionQuery can stand in for the machine's.
 */
#include "platform/session/ConsoleSession.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/base/Environment.h"
#include "platform/base/Paths.h"
#include "platform/session/Logind.h"
#include "platform/session/ProcessUser.h"

namespace platform {
namespace {
std::string lower(std::string s) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 would give where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class MachineSessionQuery : public ISessionQuery {
public:
    std::optional<ActiveSession> activeSession() const override {
        // A readable settings file decides alone: even when it reports no session, logind is not
        // asked.
        if (auto text = readFile(sessionSettingsPath())) return fromSettings(*text);
        // Without logind (containers) the process user counts as the console's, unless reached over SSH.
        ActiveSession fallback;
        fallback.user = getProcessUserName();
        bool remote = getEnv("SSH_CONNECTION") || getEnv("SSH_CLIENT") || getEnv("SSH_TTY");
        fallback.protocol = remote ? SessionProtocol::Remote : SessionProtocol::Console;
        return activeSessionFromLogind(*logind_, fallback);
    }

    std::unique_ptr<ILogind> logind_ = makeLogind();

private:
    static std::optional<ActiveSession> fromSettings(const std::string& text) {
        ActiveSession s;
        // Starting values for keys the file leaves out: an empty file means the process user on
        // the local console.
        s.user = getProcessUserName();
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            // Splits at the first '=', so a value may contain another. Spaces are kept: "user =
            // bob" has the key "user " and is passed over.
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "user") {
                if (value == "none") return std::nullopt;
                s.user = value;
            } else if (key == "protocol") {
                s.protocol = value == "remote" ? SessionProtocol::Remote : SessionProtocol::Console;
            }
        }
        return s;
    }
};
}  // namespace

std::string sessionSettingsPath() { return platformRoot() + "/session/console"; }

std::unique_ptr<ISessionQuery> makeSessionQuery() { return std::make_unique<MachineSessionQuery>(); }

ConsoleCheck checkConsoleSession(const ISessionQuery& query, const std::string& processUser) {
    auto active = query.activeSession();
    if (!active) return ConsoleCheck::NoActiveSession;
    if (active->protocol == SessionProtocol::Remote) return ConsoleCheck::RemoteSession;
    // The empty case is refused by itself, since an empty process user would otherwise equal an
    // empty session user and pass.
    if (processUser.empty() || lower(active->user) != lower(processUser)) return ConsoleCheck::OtherUser;
    return ConsoleCheck::ProcessUserOnConsole;
}

}  // namespace platform
