#pragma once
// What bounds one update run: a deadline on the steady clock and a stop token. The run checks it between its
// steps and hands what is left of it to each download and signer validation, so that a stop request or the
// end of the budget ends the run however slow the network is.
#include <cstdint>
#include <functional>
#include <limits>

#include "server/core/DataUpdateClock.h"

namespace Server {

class UpdateLimit {
public:
    static constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

    // No deadline, never stopped.
    UpdateLimit() = default;
    // `budget` (100 ns units) from now; 0: no deadline. `stopRequested` may be empty.
    UpdateLimit(IUpdateClock& clock, int64_t budget, std::function<bool()> stopRequested);

    bool stopRequested() const { return stopRequested_ && stopRequested_(); }
    // 100 ns units left, kUnbounded without a deadline, 0 once spent.
    int64_t remaining() const;
    bool over() const { return stopRequested() || remaining() == 0; }

private:
    IUpdateClock* clock_ = nullptr;
    int64_t deadline_ = 0;   // steady; 0: none
    std::function<bool()> stopRequested_;
};

// Runs `call` on a thread of its own and waits for it while the limit allows. True when it finished; false
// when the limit ended the wait first: the call then goes on by itself and keeps only what it owns, and its
// result is dropped.
bool callWithin(const UpdateLimit& limit, std::function<void()> call);
// Calls that callWithin gave up on and that still run; a process must not run its exit handlers under them.
int abandonedCallsRunning();

}  // namespace Server
