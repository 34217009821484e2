/*
 * Counts lines against a window that no timer closes: the next admit() or takeLeftOut() after its
 * end does, moving the refused lines from leftOut_ to due_ for the report.
 */
#include "server/core/PageLineBudget.h"

#include <utility>

namespace Server {

void PageLineBudget::closeWindowIfOver(Clock::time_point now) {
    if (!open_ || now - start_ < window_) return;
    open_ = false;
    // Added, not assigned: an earlier window's count may still be uncollected.
    due_ += std::exchange(leftOut_, 0);
}

bool PageLineBudget::admit(Clock::time_point now) {
    closeWindowIfOver(now);
    if (!open_) {
        open_ = true;
        start_ = now;
        used_ = 0;
    }
    if (used_ < limit_) {
        ++used_;
        return true;
    }
    ++leftOut_;
    return false;
}

uint64_t PageLineBudget::takeLeftOut(Clock::time_point now) {
    closeWindowIfOver(now);
    return std::exchange(due_, 0);
}

uint64_t PageLineBudget::takeAllLeftOut() { return std::exchange(due_, 0) + std::exchange(leftOut_, 0); }

}  // namespace Server
