#pragma once
// The interactive session: who holds the console and whether the session is remote.
//
// Linux answer: systemd-logind's active session of seat0 (its user, and whether it is remote); where
// logind is absent (containers), the process user holds the console unless reached over SSH.
// A file platformRoot()/session/console describes the session instead, for tests and odd set-ups:
//   user=alice@host        the user of the active console session ("none": no active session)
//   protocol=console       or "remote"
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class SessionProtocol { Console = 0, Remote = 2 };

struct ActiveSession {
    std::string user;   // name@domain
    SessionProtocol protocol = SessionProtocol::Console;
};

class ISessionQuery {
public:
    virtual ~ISessionQuery() = default;
    // nullopt when there is no active session.
    virtual std::optional<ActiveSession> activeSession() const = 0;
};

// The query of this machine (the settings file when present, else the Linux answer).
std::unique_ptr<ISessionQuery> makeSessionQuery();
std::string sessionSettingsPath();

enum class ConsoleCheck { ProcessUserOnConsole, NoActiveSession, RemoteSession, OtherUser };
// The process user holds the active, local console session (users compared ignoring case).
ConsoleCheck checkConsoleSession(const ISessionQuery& query, const std::string& processUser);

}  // namespace platform
