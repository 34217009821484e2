/*
 * Keeps one running total in step with two indexes of the same holders: held_ finds a share,
 * byAge_ orders the shares by when they began. take evicts from the front of byAge_ until the
 * request fits, and forget removes a holder from both maps and the total together. Between calls
 * used_ equals the sum of the shares in held_.
 */
#include "server/core/SharedBudget.h"

#include "server/core/ServerLimits.h"

namespace Server {

bool SharedBudget::take(Holder& holder, size_t n, size_t ceiling) {
    if (ceiling > limit_) ceiling = limit_;
    if (n > ceiling) return false;
    // The check above keeps ceiling - n from wrapping. With a ceiling of 100, A (older) at 60 and
    // B at 30, B asking for 50 evicts A, since 90 > 50, and ends at 80. Holders evicted before a
    // false result stay evicted.
    while (used_ > ceiling - n) {
        auto oldest = byAge_.begin();
        if (oldest == byAge_.end() || oldest->second == &holder) return false;
        // Copied out first, because giveWay may erase the entry that oldest points to.
        Holder* victim = oldest->second;
        victim->giveWay();
        // A holder that kept its bytes after giving way loses them from the count all the same.
        if (held_.count(victim)) forget(*victim);
    }
    auto it = held_.find(&holder);
    if (it == held_.end()) {
        it = held_.emplace(&holder, Held{0, clock_++}).first;
        byAge_.emplace(it->second.since, &holder);
    }
    it->second.bytes += n;
    used_ += n;
    return true;
}

void SharedBudget::give(Holder& holder, size_t n) {
    auto it = held_.find(&holder);
    if (it == held_.end()) return;
    if (n >= it->second.bytes) {
        forget(holder);
        return;
    }
    it->second.bytes -= n;
    used_ -= n;
}

void SharedBudget::transfer(Holder& from, Holder& to) {
    auto it = held_.find(&from);
    if (it == held_.end() || &from == &to) return;
    const Held held = it->second;
    // Only held_ loses the entry here; the byAge_ key stays and is pointed at the new holder
    // below, which keeps the age. Whatever `to` held before leaves the count.
    held_.erase(it);
    forget(to);
    held_.emplace(&to, held);
    byAge_[held.since] = &to;
}

void SharedBudget::forget(Holder& holder) {
    auto it = held_.find(&holder);
    if (it == held_.end()) return;
    used_ -= it->second.bytes;
    byAge_.erase(it->second.since);
    held_.erase(it);
}

SharedBudget& sharedReplyBudget() {
    static SharedBudget budget(Limits::kUnreadRepliesBudgetBytes);
    return budget;
}

}  // namespace Server
