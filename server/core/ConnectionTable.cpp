#include "server/core/ConnectionTable.h"

#include <algorithm>

#include "server/core/ServerLimits.h"

namespace Server {

ConnectionTable::ConnectionTable(int cap, int going, Clock::duration idleLimit)
    : cap_(std::max(cap, 1)), goingMax_(std::max(going, 1)), idleLimit_(idleLimit) {}

ConnectionTable::Admission ConnectionTable::admit() {
    Admission a;
    if (open() - going_ < cap_) return a;
    a.becameFull = !full_;
    full_ = true;
    if (mayMakeWay_.empty() || going_ >= goingMax_) {
        a.admit = false;
        return a;
    }
    const Id oldest = mayMakeWay_.begin()->second;
    markGoing(entries_.at(oldest));
    a.makeWay = oldest;
    return a;
}

void ConnectionTable::opened(Id id, Clock::time_point now) {
    if (entries_.count(id)) return;
    Entry e{next_++, false, false, now};
    entries_.emplace(id, e);
    mayMakeWay_.emplace(e.order, id);
}

void ConnectionTable::established(Id id, Clock::time_point now) {
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.last = now;
}

void ConnectionTable::received(Id id, Clock::time_point now) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.last = now;
    if (!it->second.active) {
        it->second.active = true;
        mayMakeWay_.erase(it->second.order);
    }
}

void ConnectionTable::closed(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.going) --going_;
    mayMakeWay_.erase(it->second.order);
    entries_.erase(it);
    // Room again, well below the cap: the next time it fills is worth saying again.
    if (open() - going_ < cap_ * 3 / 4) full_ = false;
}

std::vector<ConnectionTable::Id> ConnectionTable::idle(Clock::time_point now) {
    std::vector<Id> out;
    for (auto& [id, e] : entries_)
        if (!e.going && now - e.last >= idleLimit_) out.push_back(id);
    for (Id id : out) markGoing(entries_.at(id));
    return out;
}

bool ConnectionTable::going(Id id) const {
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.going;
}

std::vector<ConnectionTable::Id> ConnectionTable::stillGoing() const {
    std::vector<Id> out;
    for (const auto& [id, e] : entries_)
        if (e.going) out.push_back(id);
    return out;
}

void ConnectionTable::markGoing(Entry& e) {
    e.going = true;
    ++going_;
    mayMakeWay_.erase(e.order);
}

int connectionCapFor(long descriptors) {
    const long share = descriptors / Limits::kConnectionsPerDescriptors;
    return static_cast<int>(std::max(1L, std::min<long>(Limits::kConnections, share)));
}

int connectionsGoingFor(long descriptors) {
    const long usable = std::min<long>(descriptors, Limits::kLibraryDescriptors);
    return static_cast<int>(std::max(1L, usable / Limits::kConnectionsWithGoingPerDescriptors - connectionCapFor(descriptors)));
}

}  // namespace Server
