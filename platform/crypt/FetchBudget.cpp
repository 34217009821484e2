/*
 * Keeps the time limits of outward fetches in thread-local state, on a steady clock that changes
 * to the system time do not move. The outermost budget scope fixes the deadline from the limits
 * and any caller deadline; nested scopes only count depth. fetchTimeLeftMs then turns the deadline
 * in force into a wait time.
 */
#include "platform/crypt/FetchBudget.h"

#include <algorithm>
#include <chrono>

namespace platform::crypt {
namespace {

using Clock = std::chrono::steady_clock;

// Per thread: a validation runs wholly on its caller's thread, and a fetch of another thread (the
// bridge's own downloads) must not inherit its deadline.
thread_local int scopeDepth = 0;
thread_local Clock::time_point deadline;
thread_local bool hasCallerDeadline = false;
thread_local Clock::time_point callerDeadline;

int64_t millisecondsUntil(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

}  // namespace

FetchLimits& fetchLimits() {
    static FetchLimits limits;
    return limits;
}

void resetFetchLimits() { fetchLimits() = FetchLimits(); }

CallerDeadlineScope::CallerDeadlineScope(int64_t millisecondsLeft)
    : hadDeadline_(hasCallerDeadline), previous_(callerDeadline.time_since_epoch().count()) {
    hasCallerDeadline = millisecondsLeft >= 0;
    if (hasCallerDeadline) callerDeadline = Clock::now() + std::chrono::milliseconds(millisecondsLeft);
}

// Restores what the constructor saved before overwriting it, so nested scopes must end in reverse
// order.
CallerDeadlineScope::~CallerDeadlineScope() {
    hasCallerDeadline = hadDeadline_;
    callerDeadline = Clock::time_point(Clock::duration(previous_));
}

bool callerDeadlinePassed() { return hasCallerDeadline && Clock::now() >= callerDeadline; }

FetchBudgetScope::FetchBudgetScope() {
    if (scopeDepth++ == 0) {
        deadline = Clock::now() + std::chrono::milliseconds(fetchLimits().overallMs);
        if (hasCallerDeadline && callerDeadline < deadline) deadline = callerDeadline;
    }
}

FetchBudgetScope::~FetchBudgetScope() { --scopeDepth; }

int64_t fetchTimeLeftMs(int64_t perFetchMs) {
    if (scopeDepth == 0) return hasCallerDeadline ? std::max<int64_t>(millisecondsUntil(callerDeadline), 0) : -1;
    // With 7000 ms left and perFetchMs 10000 the answer is 7000. The upper bound is kept at 0 or
    // more because clamp requires its bounds in order.
    return std::clamp<int64_t>(millisecondsUntil(deadline), 0, std::max<int64_t>(perFetchMs, 0));
}

void capUris(std::vector<std::string>& uris) {
    if (uris.size() > fetchLimits().urisPerCertificate) uris.resize(fetchLimits().urisPerCertificate);
}

}  // namespace platform::crypt
