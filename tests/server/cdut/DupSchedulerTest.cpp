/*
 * Tests the scheduler's states, its notifications and its run loop. Most tests call step() by hand
 * on a fake clock: a step waits for a deadline or a notification, may run the update hook, and
 * returns false when the scheduler is to end. The fixture feeds the hook with queued results and
 * counts its runs, and the clock records the length of each wait, so a test can check both timing
 * and state changes. Two tests use the real clock, because they check how a STOP passes between an
 * update run, a wait and another thread.
 */
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "server/core/DupScheduler.h"

namespace {
using namespace Server;

constexpr int64_t kMinute = kTicksPerMinute;
constexpr int64_t kHour = 60 * kMinute;

// Time passes only when the scheduler waits. Before each wait the script's next step runs (it may send
// notifications); a step that returns true wakes the waiter, otherwise the whole wait elapses.
class FakeClock : public IUpdateClock {
public:
    int64_t wall = 1'800'000'000LL * 10'000'000;
    // Differs from wall at the start, so a deadline taken from the wrong clock would show up as an
    // unexpected length in waits.
    int64_t steady = 5 * kHour;
    std::vector<int64_t> waits;                     // length of each wait begun
    std::deque<std::function<bool()>> script;       // one step per wait; empty: time out

    int64_t wallNow() override { return wall; }
    int64_t steadyNow() override { return steady; }
    // Returns true when the deadline was reached and false on a wake-up. A wake-up leaves both
    // times as they were.
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&, int64_t deadline) override {
        waits.push_back(deadline - steady);
        bool woken = false;
        if (!script.empty()) {
            auto step = std::move(script.front());
            script.pop_front();
            // A real condition variable releases the mutex while it waits. Doing the same here
            // lets the step send notifications as another thread would.
            lock.unlock();
            woken = step();
            lock.lock();
        }
        if (woken) return false;
        // Brings steady exactly to the deadline and moves wall by the same amount, so an expiry in
        // wall time comes nearer too.
        advance(deadline - steady);
        return true;
    }
    void advance(int64_t ticks) {
        wall += ticks;
        steady += ticks;
    }
};

class SchedulerTest : public ::testing::Test {
protected:
    // Declared before heartbeat and scheduler, which read it through references: members are built
    // in this order and destroyed in reverse.
    FakeClock clock;
    Heartbeat heartbeat{[this] { return clock.steadyNow(); }};
    std::deque<UpdateResult> updates;
    int updateRuns = 0;
    int ends = 0;
    // Each update run takes the next queued result. With the queue empty it returns a default
    // result, whose flags are 0, and fetching goes on.
    DupScheduler scheduler{clock, heartbeat, {[this] {
                                                   ++updateRuns;
                                                   UpdateResult r;
                                                   if (!updates.empty()) {
                                                       r = updates.front();
                                                       updates.pop_front();
                                                   }
                                                   return r;
                                               },
                                               [this] { ++ends; }}};

    std::string state() const { return scheduler.state().name(); }
    // Sets the expiry before the state. The default of 0 also clears an expiry left by an earlier
    // part of the same test.
    void enter(std::unique_ptr<IDupSchedulerState> s, int64_t expiry = 0) {
        scheduler.setExpiry(expiry);
        scheduler.setState(std::move(s));
    }
    std::function<bool()> stop() {
        return [this] {
            scheduler.sendStop();
            return true;
        };
    }
    std::function<bool()> softReset(int64_t expiry) {
        return [this, expiry] {
            scheduler.sendSoftReset(expiry);
            return true;
        };
    }
};

TEST_F(SchedulerTest, StopEndsEveryStateAtOnceWithoutAnUpdate) {
    // Factories rather than states, because a braced list cannot hold move-only unique_ptr
    // objects.
    for (auto make : std::vector<std::function<std::unique_ptr<IDupSchedulerState>()>>{
             [] { return std::make_unique<FetchingCdut>(); }, [] { return std::make_unique<WaitingForRestart>(); },
             [] { return std::make_unique<ForcingRestart>(); }}) {
        enter(make());
        clock.script = {stop()};
        EXPECT_FALSE(scheduler.step()) << state();
        EXPECT_EQ(updateRuns, 0);
    }
}

// The update run polls the request (its limit's stop token) without taking the notification from the wait
// that ends the scheduler.
TEST(SchedulerStop, AStopSentDuringTheUpdateRunReachesTheRunAndEndsTheScheduler) {
    SystemUpdateClock clock;
    Heartbeat heartbeat{[&] { return clock.steadyNow(); }};
    DupScheduler* self = nullptr;
    std::vector<bool> seenByRun;
    int ends = 0;
    DupScheduler scheduler{clock, heartbeat, {[&] {
                                                  seenByRun.push_back(self->stopRequested());
                                                  self->sendStop();   // SIGINT arrives mid-run
                                                  seenByRun.push_back(self->stopRequested());
                                                  return UpdateResult{};
                                              },
                                              [&] { ++ends; }}};
    // The update hook needs the scheduler, which does not exist yet when the hook is written, so
    // the pointer is filled in before the first run.
    self = &scheduler;
    // The first fetch is due at once.
    bool stop = false, softReset = false;
    scheduler.waitForNotification(clock.wallNow() - 1, stop, softReset);
    EXPECT_FALSE(stop);
    EXPECT_TRUE(scheduler.runUpdate().flags == 0);
    // The inner parentheses keep the preprocessor from splitting the macro argument at the comma.
    EXPECT_EQ(seenByRun, (std::vector<bool>{false, true}));
    // Had the update run used up the STOP, this call would sit out its wait in real time.
    scheduler.run();   // the next wait takes the STOP at once
    EXPECT_EQ(ends, 1);
}

TEST_F(SchedulerTest, FetchingRunsTheUpdateEvery24Hours) {
    EXPECT_EQ(state(), "FetchingCdut::operator ()");
    EXPECT_TRUE(scheduler.step());
    EXPECT_TRUE(scheduler.step());
    EXPECT_EQ(updateRuns, 2);
    EXPECT_EQ(clock.waits, (std::vector<int64_t>{24 * kHour, 24 * kHour}));
    EXPECT_EQ(state(), "FetchingCdut::operator ()");
}

TEST_F(SchedulerTest, FetchingMovesOnANewerCertificateAndEndsOnACriticalError) {
    updates = {UpdateResult{kCdutAdopted | kNewerTlsCert, 123}};
    EXPECT_TRUE(scheduler.step());
    EXPECT_EQ(state(), "WaitingForRestart::operator ()");
    // The second field of the update result becomes the scheduler's expiry, from which the next
    // state works out its deadline.
    EXPECT_EQ(scheduler.expiry(), 123);

    enter(std::make_unique<FetchingCdut>());
    updates = {UpdateResult{kCdutAdopted | kCriticalError, 0}};
    EXPECT_FALSE(scheduler.step());
}

TEST_F(SchedulerTest, SoftResetWhileFetchingMovesOnWithoutAnUpdate) {
    const int64_t expiry = clock.wall + 10 * kHour;
    clock.script = {softReset(expiry)};
    EXPECT_TRUE(scheduler.step());
    EXPECT_EQ(updateRuns, 0);
    EXPECT_EQ(state(), "WaitingForRestart::operator ()");
    EXPECT_EQ(scheduler.expiry(), expiry);
}

struct DeadlineCase {
    const char* name;
    int64_t expiryFromNow;   // 0: no expiry known
    int64_t wait;            // -1: ends at once
};

class WaitingDeadlines : public SchedulerTest, public testing::WithParamInterface<DeadlineCase> {};

// The wait is the time to expiry less 30 minutes, capped at 24 hours. When nothing is left of it,
// the step ends the scheduler without starting a wait.
TEST_P(WaitingDeadlines, WaitsUntilTheMarginOrADayAtMost) {
    const auto& c = GetParam();
    // Zero must stay zero: adding the wall time would turn "unknown" into an expiry of right now,
    // which ends at once.
    enter(std::make_unique<WaitingForRestart>(), c.expiryFromNow ? clock.wall + c.expiryFromNow : 0);
    if (c.wait < 0) {
        EXPECT_FALSE(scheduler.step());
        EXPECT_TRUE(clock.waits.empty());
        return;
    }
    EXPECT_TRUE(scheduler.step());
    EXPECT_EQ(clock.waits, std::vector<int64_t>{c.wait});
    EXPECT_EQ(state(), "ForcingRestart::operator ()");
}

// Three days leave 71.5 hours, cut to 24. A day and a half hour gives exactly 24 either way.
// Thirty minutes leave 0 and twenty leave -10, and both end at once.
INSTANTIATE_TEST_SUITE_P(Expiry, WaitingDeadlines,
                         testing::Values(DeadlineCase{"Unknown", 0, 24 * kHour},
                                         DeadlineCase{"TenHours", 10 * kHour, 9 * kHour + 30 * kMinute},
                                         DeadlineCase{"ThreeDays", 72 * kHour, 24 * kHour},
                                         DeadlineCase{"ExactlyADayAndAHalfHour", 24 * kHour + 30 * kMinute, 24 * kHour},
                                         DeadlineCase{"TwentyMinutes", 20 * kMinute, -1},
                                         DeadlineCase{"ThirtyMinutes", 30 * kMinute, -1},
                                         DeadlineCase{"Past", -kHour, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, SoftResetWhileWaitingRecomputesTheDeadline) {
    enter(std::make_unique<WaitingForRestart>());
    clock.script = {softReset(clock.wall + 10 * kHour)};
    EXPECT_TRUE(scheduler.step());
    EXPECT_EQ(state(), "WaitingForRestart::operator ()");
    EXPECT_TRUE(scheduler.step());
    // The wake-up took no time, so the second wait is the full 10 hours less the 30-minute margin.
    EXPECT_EQ(clock.waits, (std::vector<int64_t>{24 * kHour, 9 * kHour + 30 * kMinute}));
}

TEST_F(SchedulerTest, ForcingReentersEveryHalfHourWhileTheHeartbeatIsFresh) {
    enter(std::make_unique<ForcingRestart>());
    for (int i = 0; i < 3; ++i) {
        // The age is checked before the wait, and each wait adds 30 minutes. A touch before the
        // first step alone would leave the age at 60 minutes by the third.
        heartbeat.touch();
        EXPECT_TRUE(scheduler.step());
    }
    EXPECT_EQ(clock.waits, (std::vector<int64_t>{30 * kMinute, 30 * kMinute, 30 * kMinute}));
    clock.script = {softReset(0)};
    heartbeat.touch();
    EXPECT_TRUE(scheduler.step());
    EXPECT_EQ(state(), "ForcingRestart::operator ()");
}

TEST_F(SchedulerTest, ForcingEndsOnAStaleHeartbeatOrANearExpiry) {
    enter(std::make_unique<ForcingRestart>());
    heartbeat.touch();
    clock.advance(30 * kMinute);
    EXPECT_TRUE(scheduler.step());   // exactly 30 minutes is not yet hung... and the wait ages it further
    EXPECT_FALSE(scheduler.step());  // now 60 minutes old

    heartbeat.touch();
    clock.advance(31 * kMinute);
    EXPECT_FALSE(scheduler.step());

    heartbeat.touch();
    // Forty minutes to expiry less the 30-minute margin leave a wait of 10, shorter than the usual
    // half hour. After it 30 minutes remain, so the next step ends although the heartbeat is
    // fresh.
    enter(std::make_unique<ForcingRestart>(), clock.wall + 40 * kMinute);
    EXPECT_TRUE(scheduler.step());
    EXPECT_EQ(clock.waits.back(), 10 * kMinute);
    heartbeat.touch();
    EXPECT_FALSE(scheduler.step());
}

TEST_F(SchedulerTest, NotificationsBeforeTheWaitAreTakenAtOnceAndCountOnce) {
    scheduler.sendSoftReset(0);
    scheduler.sendSoftReset(0);
    // Pending notifications belong to the scheduler and not to a state, so they survive this
    // change of state.
    enter(std::make_unique<WaitingForRestart>());
    EXPECT_TRUE(scheduler.step());   // consumed without waiting
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_TRUE(scheduler.step());   // the second one counted as the same: this wait times out
    EXPECT_EQ(state(), "ForcingRestart::operator ()");

    scheduler.sendStop();            // e.g. while an update ran
    EXPECT_FALSE(scheduler.step());
}

TEST_F(SchedulerTest, SpuriousWakeUpWaitsForTheRest) {
    // Wakes the wait without sending anything. The scheduler has to notice that and wait again for
    // the same deadline, still within one step.
    clock.script = {[] { return true; }};
    EXPECT_TRUE(scheduler.step());
    // ASSERT rather than EXPECT, since the next line would read past the end if there were only
    // one wait.
    ASSERT_EQ(clock.waits.size(), 2u);
    EXPECT_EQ(clock.waits[1], 24 * kHour);   // the fake does not advance on a wake-up
    EXPECT_EQ(updateRuns, 1);
}

TEST_F(SchedulerTest, RunEndsThroughTheHook) {
    updates = {UpdateResult{kCriticalError, 0}};
    scheduler.run();
    EXPECT_EQ(ends, 1);
}

TEST(SchedulerThread, StopReachesARealWaitAndTheThreadJoins) {
    SystemUpdateClock clock;
    Heartbeat heartbeat([&] { return clock.steadyNow(); });
    std::atomic<int> ends{0};
    DupScheduler scheduler(clock, heartbeat, {[] { return UpdateResult{}; }, [&] { ++ends; }});
    std::thread thread([&] { scheduler.run(); });
    // May come before the thread has begun to wait or during the wait. The STOP is kept in both
    // cases, so join() returns.
    scheduler.sendStop();
    thread.join();
    EXPECT_EQ(ends.load(), 1);
}

// The digits depend on the machine's time zone, so only the length and two separators are checked.
// A text such as 2000-01-31 10:20:30 has 19 characters, with the first colon at index 13.
TEST(SchedulerText, LocalTimeFormat) {
    const std::string text = formatLocalTime(1'800'000'000LL * 10'000'000);
    ASSERT_EQ(text.size(), 19u);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[13], ':');
}

}  // namespace
