/*
 * Gives wall and steady time as counts of 100 ns and waits on a condition variable up to a steady
 * deadline in that unit.
 */
#include "server/core/DataUpdateClock.h"

#include <chrono>

namespace Server {
namespace {
template <typename Clock>
int64_t ticksOf(typename Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
}
}  // namespace

int64_t SystemUpdateClock::wallNow() { return ticksOf<std::chrono::system_clock>(std::chrono::system_clock::now()); }

int64_t SystemUpdateClock::steadyNow() { return ticksOf<std::chrono::steady_clock>(std::chrono::steady_clock::now()); }

bool SystemUpdateClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  int64_t steadyDeadline) {
    const int64_t now = steadyNow();
    if (now >= steadyDeadline) return true;
    // 50 units left make a wait of 5000 ns.
    cv.wait_for(lock, std::chrono::nanoseconds((steadyDeadline - now) * 100));
    // A wake-up before the deadline, spurious or not, gives false, so the caller must look at its
    // own condition again.
    return steadyNow() >= steadyDeadline;
}

}  // namespace Server
