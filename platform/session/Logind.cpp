/*
 * Reads seat0's active session through sd-login and turns it into an ActiveSession.
 * activeSessionFromLogind asks available() first, because only a missing logind leads to the
 * fallback; a running logind without an active session gives nullopt.
 */
#include "platform/session/Logind.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/session/ProcessUser.h"

namespace platform {
namespace {

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};

class SdLogind : public ILogind {
public:
    bool available() const override {
        // sd_booted: systemd runs as init; the seats folder: logind has started.
        return sd_booted() > 0 && ::access("/run/systemd/seats/", F_OK) == 0;
    }
    std::optional<SeatSession> activeSeatSession() const override {
        char* raw = nullptr;
        uid_t uid = 0;
        if (sd_seat_get_active("seat0", &raw, &uid) < 0) return std::nullopt;
        // The library allocates the session name with malloc, so it has to go back through free.
        std::unique_ptr<char, FreeText> session(raw);
        SeatSession s;
        s.uid = uid;
        // A negative error code counts as not remote.
        s.remote = sd_session_is_remote(session.get()) > 0;
        return s;
    }
};

}  // namespace

std::unique_ptr<ILogind> makeLogind() { return std::make_unique<SdLogind>(); }

std::optional<ActiveSession> activeSessionFromLogind(const ILogind& logind, const ActiveSession& fallback) {
    if (!logind.available()) return fallback;
    auto seat = logind.activeSeatSession();
    if (!seat) return std::nullopt;
    ActiveSession s;
    // For uid 1000 this leads to a name such as "alice@myhost", or to "uid 1000", which lacks the
    // '@' of a process user name.
    auto name = userNameOf(seat->uid);
    // A user without a name in the user database matches no process user.
    s.user = name ? *name + "@" + hostDomainName() : "uid " + std::to_string(seat->uid);
    s.protocol = seat->remote ? SessionProtocol::Remote : SessionProtocol::Console;
    return s;
}

}  // namespace platform
