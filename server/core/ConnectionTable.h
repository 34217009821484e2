#pragma once
// The server's open connections, from accept to close, without the socket library: how many there may be,
// which one gives way when a newcomer finds them full, and which have been idle too long.
#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace Server {

class ConnectionTable {
public:
    using Id = const void*;
    using Clock = std::chrono::steady_clock;

    // `cap`: open connections, handshaking ones included. `going`: how many told to go but not yet gone may
    // count on top of it. `idleLimit`: time without anything received after which a connection is closed.
    ConnectionTable(int cap, int going, Clock::duration idleLimit);

    struct Admission {
        bool admit = true;
        // A connection that must end now to make room (its end is reported with closed() later).
        Id makeWay = nullptr;
        // The table has just become full (after having had room): worth one log line, not one per newcomer.
        bool becameFull = false;
    };
    // A newcomer knocks, before it is added. Past the cap the oldest connection that has not finished its
    // handshake or has sent nothing gives way; when every connection has sent a request, or too many are
    // already going, the newcomer is refused.
    Admission admit();
    void opened(Id id, Clock::time_point now);
    // The WebSocket handshake is done.
    void established(Id id, Clock::time_point now);
    // The client sent something: it is a page at work, no longer one to make way.
    void received(Id id, Clock::time_point now);
    void closed(Id id);
    // Connections that have received nothing for the idle limit; each is reported once, then counts as going.
    std::vector<Id> idle(Clock::time_point now);
    // Whether the connection was told to go (to make way, or idle).
    bool going(Id id) const;
    // Those told to go and not gone yet: the socket side may have to tell them again.
    std::vector<Id> stillGoing() const;

    int open() const { return static_cast<int>(entries_.size()); }
    int cap() const { return cap_; }

private:
    struct Entry {
        uint64_t order;
        bool active = false;   // has sent something
        bool going = false;
        Clock::time_point last;
    };
    void markGoing(Entry& e);

    int cap_;
    int goingMax_;
    Clock::duration idleLimit_;
    uint64_t next_ = 0;
    int going_ = 0;
    bool full_ = false;
    std::unordered_map<Id, Entry> entries_;
    std::map<uint64_t, Id> mayMakeWay_;   // not going, nothing sent yet; oldest first
};

// The connection cap for a process that may hold `descriptors` open descriptors: the configured cap, or a
// share of the descriptors when they are few.
int connectionCapFor(long descriptors);
// How many told to go may count on top of that cap.
int connectionsGoingFor(long descriptors);

}  // namespace Server
