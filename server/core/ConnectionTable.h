#pragma once
// The server's open connections, from accept to close, without the socket library: how many there may be,
// which one gives way when a newcomer finds them full, which have been idle too long, and how each one the
// server is done with ends. A connection's end is kept here and nowhere else: once it has one, nothing of it
// is served again.
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Server {

// How a connection the server is done with goes.
enum class EndWay : uint8_t {
    // Once what is already on its way has gone (a short time at most), with its close frame when it has a
    // status; what it sends meanwhile is read and ignored.
    Close,
    // At the next service pass, nothing flushed and no close frame: nothing of it is worth waiting for.
    Drop,
    // At once, by the event that judged it (a request the socket library closes itself).
    Now,
};

enum class EndReason : uint8_t {
    MadeWay,          // the table was full and it had been quiet the longest
    Idle,             // nothing received for the idle limit
    InputGaveWay,     // its unfinished message gave way to another's
    RepliesGaveWay,   // its unread replies gave way to another's
    RepliesUnread,    // it goes on asking without reading what it was answered
    ReadStalled,      // the socket library stopped taking its input
    UnmaskedFrame,
    BinaryFrame,
    OversizedFrame,   // a frame header announced more than a message may hold
    RequestFailed,    // a reply could not be written
    NotWebSocket,     // a request without the upgrade
    Refused,          // refused when greeted
};

struct ConnectionEnd {
    EndReason reason;
    EndWay way;
    int status = 0;           // WebSocket close status for EndWay::Close; 0: no close frame
    const char* why = "";     // the close frame's reason text
};

class ConnectionTable {
public:
    using Id = const void*;
    using Clock = std::chrono::steady_clock;

    // `cap`: open connections still served, handshaking ones included. `going`: how many that are ending
    // may count on top of it. `idleLimit`: time without anything received after which a connection ends.
    ConnectionTable(int cap, int going, Clock::duration idleLimit);

    struct Admission {
        bool admit = true;
        // A connection that ends now to make room (EndReason::MadeWay, EndWay::Drop; reported with closed()).
        Id makeWay = nullptr;
        // The table has just become full (after having had room): worth one log line, not one per newcomer.
        bool becameFull = false;
    };
    // A newcomer knocks, before it is added. Past the cap the connection that has been quiet the longest
    // gives way, whatever it has sent, unless a ceremony is in progress on it; when every connection holds
    // a ceremony in progress, or too many are already ending, the newcomer is refused.
    Admission admit(Clock::time_point now);
    void opened(Id id, Clock::time_point now);
    // The WebSocket handshake is done.
    void established(Id id, Clock::time_point now);
    // The client sent something: its quiet time starts again. It buys no place by itself.
    void received(Id id, Clock::time_point now);
    // A ceremony began or took a step on the connection and stays in progress until `until` (its session
    // time-out), unless it ends first.
    void ceremonyMoved(Id id, Clock::time_point until);
    void ceremonyEnded(Id id);
    void closed(Id id);

    // Records how the connection ends; false when it was ending already in this way or a stronger one
    // (Drop and Now are stronger than Close), so that each way is applied once.
    bool end(Id id, const ConnectionEnd& end);
    // Its end, or null while it is served.
    const ConnectionEnd* ending(Id id) const;

    // Once a second or so: connections that have received nothing for the idle limit end (EndReason::Idle),
    // and those already ending by EndWay::Drop are named again (the socket library's own steps may have
    // put a time limit of theirs over the drop asked for). Every connection returned is to be dropped.
    std::vector<Id> sweep(Clock::time_point now);

    int open() const { return static_cast<int>(entries_.size()); }
    int cap() const { return cap_; }

private:
    struct Entry {
        uint64_t order;
        Clock::time_point last;
        bool ceremony = false;
        Clock::time_point ceremonyUntil;
        bool ended = false;
        ConnectionEnd end{EndReason::MadeWay, EndWay::Close};
    };
    bool mayGiveWay(const Entry& e, Clock::time_point now) const;
    void markEnded(Entry& e, const ConnectionEnd& end);

    int cap_;
    int goingMax_;
    Clock::duration idleLimit_;
    uint64_t next_ = 0;
    int going_ = 0;
    bool full_ = false;
    std::unordered_map<Id, Entry> entries_;
};

// The connection cap for a process that may hold `descriptors` open descriptors: the configured cap, or a
// share of the descriptors when they are few.
int connectionCapFor(long descriptors);
// How many that are ending may count on top of that cap.
int connectionsGoingFor(long descriptors);

}  // namespace Server
