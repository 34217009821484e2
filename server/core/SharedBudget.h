#pragma once
// Bytes that connections hold (unfinished input, unread replies) under one ceiling for all of them. When more
// does not fit, the holder that has held bytes the longest gives way: it drops all it holds and its
// connection ends, so a newcomer is served and a client cannot keep the others out by holding on. Used on
// the service thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace Server {

class SharedBudget {
public:
    class Holder {
    public:
        virtual ~Holder() = default;
        // Drops everything it holds, giving it back, and ends its connection.
        virtual void giveWay() = 0;
    };

    explicit SharedBudget(size_t limit) : limit_(limit) {}
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

    // Takes n more bytes for `holder`, with at most `ceiling` (capped at the limit) held by all together.
    // While they do not fit, the holder that has held bytes the longest gives way, unless that is `holder`
    // itself: then nothing is taken and the result is false.
    bool take(Holder& holder, size_t n, size_t ceiling);
    bool take(Holder& holder, size_t n) { return take(holder, n, limit_); }
    // Gives back up to n bytes of what `holder` holds; with nothing left it holds nothing, and its age starts
    // again with what it takes next.
    void give(Holder& holder, size_t n);
    // `to` now holds what `from` held, since when `from` held it.
    void transfer(Holder& from, Holder& to);

    size_t used() const { return used_; }
    size_t limit() const { return limit_; }
    size_t holders() const { return held_.size(); }

private:
    struct Held {
        size_t bytes;
        uint64_t since;
    };
    void forget(Holder& holder);

    size_t limit_;
    size_t used_ = 0;
    uint64_t clock_ = 0;   // orders holders by when they began to hold
    std::unordered_map<Holder*, Held> held_;
    std::map<uint64_t, Holder*> byAge_;
};

// The budgets of the running server: unfinished input (with a reserve for messages of an ordinary size, see
// BufferBudget) and unread replies.
SharedBudget& sharedReplyBudget();

}  // namespace Server
