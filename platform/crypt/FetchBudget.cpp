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

}  // namespace

FetchLimits& fetchLimits() {
    static FetchLimits limits;
    return limits;
}

void resetFetchLimits() { fetchLimits() = FetchLimits(); }

FetchBudgetScope::FetchBudgetScope() {
    if (scopeDepth++ == 0) deadline = Clock::now() + std::chrono::milliseconds(fetchLimits().overallMs);
}

FetchBudgetScope::~FetchBudgetScope() { --scopeDepth; }

int64_t fetchTimeLeftMs(int64_t perFetchMs) {
    if (scopeDepth == 0) return -1;
    int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return std::clamp<int64_t>(left, 0, std::max<int64_t>(perFetchMs, 0));
}

void capUris(std::vector<std::string>& uris) {
    if (uris.size() > fetchLimits().urisPerCertificate) uris.resize(fetchLimits().urisPerCertificate);
}

}  // namespace platform::crypt
