/*
 * Keeps the server's connections and decides which may come in and which must go, without touching
 * a socket itself. An entry is added by opened, kept fresh by received, given an end by admit, end
 * or sweep, and removed only by closed. Ended entries therefore stay in the table for a while;
 * going_ counts them, so open() - going_ is the number still served, which the cap applies to.
 * Callers supply the time and carry out the ends they are told of.
 */
#include "server/core/ConnectionTable.h"

#include <algorithm>

#include "server/core/ServerLimits.h"

namespace Server {

ConnectionTable::ConnectionTable(int cap, int going, Clock::duration idleLimit)
    : cap_(std::max(cap, 1)), goingMax_(std::max(going, 1)), idleLimit_(idleLimit) {}

// A ceremony in progress keeps its place; one whose session has timed out is over, whatever the page does.
bool ConnectionTable::mayGiveWay(const Entry& e, Clock::time_point now) const {
    return !e.ended && !(e.ceremony && now <= e.ceremonyUntil);
}

ConnectionTable::Admission ConnectionTable::admit(Clock::time_point now) {
    Admission a;
    // Ending connections take no served place: with a cap of 100, 105 open and 6 ending, 99 are
    // served and the newcomer gets in.
    if (open() - going_ < cap_) return a;
    a.becameFull = !full_;
    full_ = true;
    a.admit = false;
    if (going_ >= goingMax_) return a;
    // At most one pass over the cap's connections, and only while the table is full.
    Entry* quietest = nullptr;
    Id quietestId = nullptr;
    for (auto& [id, e] : entries_) {
        if (!mayGiveWay(e, now)) continue;
        // On equal times the lower order, the earlier arrival, goes first, so the choice does not
        // depend on the map's iteration order.
        if (!quietest || e.last < quietest->last || (e.last == quietest->last && e.order < quietest->order)) {
            quietest = &e;
            quietestId = id;
        }
    }
    if (!quietest) return a;
    markEnded(*quietest, ConnectionEnd{EndReason::MadeWay, EndWay::Drop});
    a.admit = true;
    a.makeWay = quietestId;
    return a;
}

void ConnectionTable::opened(Id id, Clock::time_point now) {
    if (entries_.count(id)) return;
    Entry e;
    e.order = next_++;
    e.last = now;
    entries_.emplace(id, e);
}

void ConnectionTable::established(Id id, Clock::time_point now) { received(id, now); }

void ConnectionTable::received(Id id, Clock::time_point now) {
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.last = now;
}

void ConnectionTable::ceremonyMoved(Id id, Clock::time_point until) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.ceremony = true;
    it->second.ceremonyUntil = until;
}

void ConnectionTable::ceremonyEnded(Id id) {
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.ceremony = false;
}

void ConnectionTable::closed(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.ended) --going_;
    entries_.erase(it);
    // Room again, well below the cap: the next time it fills is worth saying again.
    if (open() - going_ < cap_ * 3 / 4) full_ = false;
}

bool ConnectionTable::end(Id id, const ConnectionEnd& end) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    Entry& e = it->second;
    // The one change allowed to an existing end is from Close to Drop or Now; a repeat or a weaker
    // way returns false.
    if (e.ended && (e.end.way != EndWay::Close || end.way == EndWay::Close)) return false;
    markEnded(e, end);
    return true;
}

const ConnectionEnd* ConnectionTable::ending(Id id) const {
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.ended ? &it->second.end : nullptr;
}

std::vector<ConnectionTable::Id> ConnectionTable::sweep(Clock::time_point now) {
    std::vector<Id> out;
    for (auto& [id, e] : entries_) {
        if (!e.ended && now - e.last >= idleLimit_) markEnded(e, ConnectionEnd{EndReason::Idle, EndWay::Drop});
        if (e.ended && e.end.way == EndWay::Drop) out.push_back(id);
    }
    return out;
}

void ConnectionTable::markEnded(Entry& e, const ConnectionEnd& end) {
    if (!e.ended) ++going_;
    e.ended = true;
    e.end = end;
    e.ceremony = false;
}

int connectionCapFor(long descriptors) {
    const long share = descriptors / Limits::kConnectionsPerDescriptors;
    return static_cast<int>(std::max(1L, std::min<long>(Limits::kConnections, share)));
}

int connectionsGoingFor(long descriptors) {
    const long usable = std::min<long>(descriptors, Limits::kLibraryDescriptors);
    // The cap is taken out of the share for served and ending connections together, and at least
    // one ending connection is allowed.
    return static_cast<int>(std::max(1L, usable / Limits::kConnectionsWithGoingPerDescriptors - connectionCapFor(descriptors)));
}

}  // namespace Server
