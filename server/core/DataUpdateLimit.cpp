/*
 * Bounds work by a deadline and a stop token, and lets a caller walk away from a call that blocks.
 * callWithin runs the call on a detached thread that shares a CallState with the waiting caller;
 * under its mutex either the call finishes first or the caller gives up first. A call given up on
 * is counted until it ends.
 */
#include "server/core/DataUpdateLimit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Server {
namespace {
std::atomic<int> abandoned{0};

// How often a waiting caller looks at its stop token.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

struct CallState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool givenUp = false;
};
}  // namespace

// The clock is kept by pointer, so it must outlive this limit and its copies.
UpdateLimit::UpdateLimit(IUpdateClock& clock, int64_t budget, std::function<bool()> stopRequested)
    : clock_(&clock), deadline_(budget > 0 ? clock.steadyNow() + budget : 0), stopRequested_(std::move(stopRequested)) {}

int64_t UpdateLimit::remaining() const {
    if (!clock_ || deadline_ == 0) return kUnbounded;
    const int64_t left = deadline_ - clock_->steadyNow();
    return left > 0 ? left : 0;
}

bool callWithin(const UpdateLimit& limit, std::function<void()> call) {
    if (limit.over()) return false;
    auto state = std::make_shared<CallState>();
    std::thread([state, call = std::move(call)]() mutable {
        call();
        call = nullptr;   // what the call holds goes before the caller may return
        std::lock_guard lock(state->mutex);
        state->finished = true;
        // givenUp is read under the mutex it was set under, so each abandoned call is taken off
        // the count exactly once.
        if (state->givenUp) abandoned.fetch_sub(1);
        state->done.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    while (!state->finished) {
        if (limit.over()) {
            state->givenUp = true;
            abandoned.fetch_add(1);
            return false;
        }
        // The deadline or the next look at the stop token, whichever comes first.
        const int64_t left = limit.remaining();
        auto step = std::chrono::duration_cast<std::chrono::milliseconds>(kStopPoll);
        // Rounded up so the wait is never zero: 55,000 units (5.5 ms) left give 6 ms.
        if (left / 10'000 < step.count()) step = std::chrono::milliseconds(left / 10'000 + 1);
        state->done.wait_for(lock, step);
    }
    return true;
}

int abandonedCallsRunning() { return abandoned.load(); }

}  // namespace Server
