/*
 * Runs a small state machine on one thread: each step calls the current state object, which
 * usually blocks in waitForNotification and then stays, installs its successor or ends the loop by
 * returning false. Fetching leads to waiting for a restart, and that to forcing one; no state
 * leads back. Other threads reach it through sendStop and sendSoftReset, which set flags under the
 * mutex that the wait also holds. The expiry stored here shortens the waits of the two restart
 * states.
 */
#include "server/core/DupScheduler.h"

#include <ctime>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"

namespace Server {
namespace {

// The deadline of the waiting states: `period` from now, or the margin before the expiry when that is sooner.
int64_t restartDeadline(int64_t now, int64_t period, int64_t expiry) {
    // An expiry of 0 means none is known, so the period alone counts. With a period of 24 hours at
    // 12:00 and an expiry at 20:00 the same day, the deadline is 19:30; an expiry less than 30
    // minutes ahead gives one in the past, which expiresSoon catches.
    int64_t deadline = now + period;
    if (expiry != 0 && expiry - kExpiryMargin <= deadline) deadline = expiry - kExpiryMargin;
    return deadline;
}

bool expiresSoon(int64_t now, int64_t deadline) {
    if (deadline > now) return false;
    appLog(kLogDebug, "The current TLS cert is going to expire soon. Forcing restart...");
    return true;
}

enum class Woken { Stop, SoftReset, TimedOut };

// STOP wins when both notifications are pending; the wait has consumed the soft reset as well by
// then.
Woken waitAs(DupScheduler& s, const char* name, int64_t deadline) {
    bool stop = false, softReset = false;
    s.waitForNotification(deadline, stop, softReset);
    if (stop) {
        appLog(kLogDebug, "%s received a STOP notification.\n", name);
        return Woken::Stop;
    }
    return softReset ? Woken::SoftReset : Woken::TimedOut;
}

}  // namespace

// Starts at the current time, so a loop that has not yet reported is not taken for hung.
// steadyNow_ must stay declared before value_, whose initializer calls it.
Heartbeat::Heartbeat(std::function<int64_t()> steadyNow) : steadyNow_(std::move(steadyNow)), value_(steadyNow_()) {}

void Heartbeat::touch() { value_.store(steadyNow_()); }

DupScheduler::DupScheduler(IUpdateClock& clock, const Heartbeat& heartbeat, SchedulerHooks hooks)
    : clock_(clock), heartbeat_(heartbeat), hooks_(std::move(hooks)), current_(std::make_unique<FetchingCdut>()) {}

bool DupScheduler::step() { return (*current_)(*this); }

void DupScheduler::run() {
    while (step()) {
    }
    if (hooks_.onEnd) hooks_.onEnd();
}

// A state may call this only once per operation: a second call would overwrite retired_ and
// destroy the object whose code is still running.
void DupScheduler::setState(std::unique_ptr<IDupSchedulerState> state) {
    // The state whose operation is running is kept until the next transition.
    retired_ = std::move(current_);
    current_ = std::move(state);
}

void DupScheduler::waitForNotification(int64_t deadline, bool& stopReceived, bool& softResetReceived) {
    std::unique_lock lock(mutex_);
    stopReceived = softResetReceived = false;
    const int64_t wait = deadline - clock_.wallNow();
    // The remaining time is carried over to the steady clock once, so a later change of the wall
    // clock neither stretches nor cuts the wait. A deadline already past waits 0 ticks.
    const int64_t steadyDeadline = clock_.steadyNow() + (wait > 0 ? wait : 0);
    bool timedOut = false;
    for (;;) {
        // The flags are inverted: 0 means sent, 1 means idle. fetch_or(1) reads and rearms in one
        // step. After a time-out the loop passes here once more, so a notification arriving
        // together with it is still reported.
        stopReceived = stopFlag_.fetch_or(1) == 0;
        softResetReceived = softResetFlag_.fetch_or(1) == 0;
        if (stopReceived || softResetReceived || timedOut) return;
        timedOut = clock_.waitUntil(lock, condition_, steadyDeadline);
    }
}

void DupScheduler::sendStop() {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    stopFlag_.exchange(0);
    condition_.notify_all();
}

// The expiry changes under the same lock as the flag, so the woken state computes its deadline
// from the new value.
void DupScheduler::sendSoftReset(int64_t expiry) {
    std::lock_guard lock(mutex_);
    softResetFlag_.exchange(0);
    expiry_ = expiry;
    condition_.notify_all();
}

int64_t DupScheduler::expiry() {
    std::lock_guard lock(mutex_);
    return expiry_;
}

void DupScheduler::setExpiry(int64_t expiry) {
    std::lock_guard lock(mutex_);
    expiry_ = expiry;
}

bool FetchingCdut::operator()(DupScheduler& s) {
    TraceScope trace(name());
    // The wait comes before the update, so the first run takes place a full period after the
    // start.
    const Woken woken = waitAs(s, name(), s.clock().wallNow() + kFetchPeriod);
    if (woken == Woken::Stop) return false;
    if (woken == Woken::SoftReset) {
        appLog(kLogDebug, "%s received a SOFT RESET notification.\n", name());
        s.setState(std::make_unique<WaitingForRestart>());
        return true;
    }
    appLog(kLogDebug, "%s executing DataUpdateProcedure...\n", name());
    UpdateResult result = s.runUpdate();
    // Checked before the critical error: a run reporting both still moves on to the restart wait.
    // The expiry is set first because the next state reads it on entry.
    if (result.flags & kNewerTlsCert) {
        appLog(kLogDebug,
               "The downloaded CDUT containes a newer TLS cert. DupScheduler is moving to WaitingForRestart state.\n");
        s.setExpiry(result.expiry);
        s.setState(std::make_unique<WaitingForRestart>());
        return true;
    }
    if (result.flags & kCriticalError) {
        appLog(kLogDebug, "Forcing restart due to a critical error...");
        return false;
    }
    return true;
}

// A soft reset keeps this state, and the next step computes a fresh deadline from the expiry just
// sent. If the wait ran out at the expiry margin, ForcingRestart finds that deadline reached and
// ends on its first step.
bool WaitingForRestart::operator()(DupScheduler& s) {
    TraceScope trace(name());
    const int64_t now = s.clock().wallNow();
    const int64_t deadline = restartDeadline(now, kLongestRestartWait, s.expiry());
    appLog(kLogDebug, "Waiting for restart until %s.\n", formatLocalTime(deadline).c_str());
    if (expiresSoon(now, deadline)) return false;
    switch (waitAs(s, name(), deadline)) {
        case Woken::Stop:
            return false;
        case Woken::SoftReset:
            appLog(kLogDebug, "%s received a SOFT RESET notification. Re-entering WaitingForRestart step.\n", name());
            return true;
        case Woken::TimedOut:
            break;
    }
    s.setState(std::make_unique<ForcingRestart>());
    appLog(kLogDebug,
           "The applicastion has not been restarted after the specified timespan expired. DupScheduler is moving to "
           "ForcingRestart state.\n");
    return true;
}

// Ends once the heartbeat is more than 30 minutes old; otherwise it looks again after 30 minutes,
// or earlier at the expiry margin. A soft reset merely starts the next look sooner, with the new
// expiry.
bool ForcingRestart::operator()(DupScheduler& s) {
    TraceScope trace(name());
    if (s.clock().steadyNow() > s.heartbeat().last() + kHungLoopAge) {
        appLog(kLogDebug, "The application will restart to load the newer TLS cert that has been received.\n");
        return false;
    }
    const int64_t now = s.clock().wallNow();
    const int64_t deadline = restartDeadline(now, kHungLoopAge, s.expiry());
    if (expiresSoon(now, deadline) || waitAs(s, name(), deadline) == Woken::Stop) return false;
    appLog(kLogDebug, "Re-entering ForcingRestart state after the specified timespan expired...\n");
    return true;
}

std::string formatLocalTime(int64_t ticks) {
    // Ticks are 100 ns units counted from the Unix epoch: 15,000,000 ticks give second 1, the
    // fraction being dropped.
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    return text;
}

}  // namespace Server
