#pragma once
// What systemd-logind knows of the seat's active session, behind a small interface so that the decision
// built on it is tested without logind.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/session/ConsoleSession.h"

namespace platform {

struct SeatSession {
    uid_t uid = 0;
    bool remote = false;
};

class ILogind {
public:
    virtual ~ILogind() = default;
    // Whether logind runs on this machine (containers usually have none).
    virtual bool available() const = 0;
    // The active session of seat0; nullopt when the seat has none.
    virtual std::optional<SeatSession> activeSeatSession() const = 0;
};

// logind through libsystemd's sd-login.
std::unique_ptr<ILogind> makeLogind();

// The active session as logind tells it; without logind, nullopt is not an answer: `fallback` is used
// (the process user, remote when the process was reached over SSH).
std::optional<ActiveSession> activeSessionFromLogind(const ILogind& logind, const ActiveSession& fallback);

}  // namespace platform
