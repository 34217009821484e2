#pragma once
// The CDUT update scheduler: runs the update procedure once a day on a thread of its own and, once an update
// has brought another TLS server certificate, ends in good time (30 minutes before the certificate in use
// expires, or when the service loop has hung) so that the next start serves the new one. Ending only makes
// the main loop leave; whoever launched the process starts it again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/core/DataUpdate.h"
#include "server/core/DataUpdateClock.h"

namespace Server {

constexpr int64_t kTicksPerMinute = 60LL * 10'000'000;
constexpr int64_t kFetchPeriod = 24 * 60 * kTicksPerMinute;
constexpr int64_t kLongestRestartWait = 24 * 60 * kTicksPerMinute;
constexpr int64_t kHungLoopAge = 30 * kTicksPerMinute;   // also the period of ForcingRestart
constexpr int64_t kExpiryMargin = 30 * kTicksPerMinute;

// The main loop's last sign of life, on the steady clock; lock-free.
class Heartbeat {
public:
    explicit Heartbeat(std::function<int64_t()> steadyNow);
    void touch();
    int64_t last() const { return value_.load(); }

private:
    std::function<int64_t()> steadyNow_;
    std::atomic<int64_t> value_;
};

class DupScheduler;

class IDupSchedulerState {
public:
    virtual ~IDupSchedulerState() = default;
    // false ends the scheduler.
    virtual bool operator()(DupScheduler& scheduler) = 0;
    virtual const char* name() const = 0;
};

class FetchingCdut : public IDupSchedulerState {
public:
    bool operator()(DupScheduler& scheduler) override;
    const char* name() const override { return "FetchingCdut::operator ()"; }
};

class WaitingForRestart : public IDupSchedulerState {
public:
    bool operator()(DupScheduler& scheduler) override;
    const char* name() const override { return "WaitingForRestart::operator ()"; }
};

class ForcingRestart : public IDupSchedulerState {
public:
    bool operator()(DupScheduler& scheduler) override;
    const char* name() const override { return "ForcingRestart::operator ()"; }
};

struct SchedulerHooks {
    std::function<UpdateResult()> runUpdate;   // one update run on the scheduler's thread
    std::function<void()> onEnd;               // sets the exit flag and wakes the service loop
};

class DupScheduler {
public:
    DupScheduler(IUpdateClock& clock, const Heartbeat& heartbeat, SchedulerHooks hooks);

    // The thread body: runs the states until one ends the scheduler, then calls onEnd.
    void run();
    // Runs the current state once; false when it ended the scheduler.
    bool step();

    // Waits until the wall-clock deadline (measured on the steady clock) or a notification. Notifications sent
    // before the wait are taken at once; several of one kind count as one.
    void waitForNotification(int64_t deadline, bool& stopReceived, bool& softResetReceived);
    void setState(std::unique_ptr<IDupSchedulerState> state);
    const IDupSchedulerState& state() const { return *current_; }

    void sendStop();
    // A STOP has been sent; unlike the wait, asking does not consume it. An update run polls it.
    bool stopRequested() const { return stopping_.load(); }
    void sendSoftReset(int64_t expiry);

    int64_t expiry();
    void setExpiry(int64_t expiry);
    IUpdateClock& clock() { return clock_; }
    const Heartbeat& heartbeat() const { return heartbeat_; }
    UpdateResult runUpdate() { return hooks_.runUpdate(); }

private:
    IUpdateClock& clock_;
    const Heartbeat& heartbeat_;
    SchedulerHooks hooks_;
    std::unique_ptr<IDupSchedulerState> current_;
    std::unique_ptr<IDupSchedulerState> retired_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::atomic<int> stopFlag_{1};
    std::atomic<bool> stopping_{false};
    std::atomic<int> softResetFlag_{1};
    int64_t expiry_ = 0;
};

// A wall-clock time point as local "%Y-%m-%d %H:%M:%S"; empty when it cannot be converted.
std::string formatLocalTime(int64_t ticks);

}  // namespace Server
