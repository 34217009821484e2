#pragma once
// Reply frames a connection could not take yet, in order, with the bytes they hold. The socket library
// buffers a truncated write itself, but without a bound and at a cost that grows with every write added
// behind it; once a write is held back, the frames after it wait here instead. What all connections leave
// unread shares one budget: when a frame does not fit, the connection that has left replies unread the
// longest gives way (its queue is dropped and it is closed).
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "server/core/ReplySender.h"
#include "server/core/SharedBudget.h"

namespace Server {

class PendingReplies : private SharedBudget::Holder {
public:
    // Each frame keeps `headroom` free bytes before its payload, where the socket library writes the frame
    // header: a queued frame is written from where it waits, without another copy.
    explicit PendingReplies(size_t headroom = 0, SharedBudget* budget = &sharedReplyBudget())
        : headroom_(headroom), budget_(budget) {}
    ~PendingReplies() override { dropAll(); }
    PendingReplies(const PendingReplies&) = delete;
    PendingReplies& operator=(const PendingReplies&) = delete;

    // Called when this queue gave way to another connection's replies: the connection is to end, and the
    // caller queues nothing more for it.
    void onGiveWay(std::function<void()> f) { onGiveWay_ = std::move(f); }

    struct Frame {
        std::string bytes;   // the headroom, then the payload
        size_t headroom;
        FrameKind kind;
        bool final;
        unsigned char* payload() { return reinterpret_cast<unsigned char*>(bytes.data()) + headroom; }
        size_t size() const { return bytes.size() - headroom; }
    };
    // False when the budget has no room even after every queue waiting longer gave way: what was queued is
    // dropped, and the connection is to end.
    bool push(std::string_view payload, FrameKind kind, bool final) {
        if (budget_ && !budget_->take(*this, payload.size())) {
            dropAll();
            return false;
        }
        std::string bytes;
        bytes.reserve(headroom_ + payload.size());
        bytes.append(headroom_, '\0');
        bytes += payload;
        bytes_ += payload.size();
        frames_.push_back(Frame{std::move(bytes), headroom_, kind, final});
        return true;
    }
    Frame& front() { return frames_.front(); }
    void pop() {
        const size_t n = frames_.front().size();
        bytes_ -= n;
        frames_.pop_front();
        if (budget_) budget_->give(*this, n);
    }
    bool empty() const { return frames_.empty(); }
    size_t bytes() const { return bytes_; }

private:
    void dropAll() {
        frames_.clear();
        if (budget_ && bytes_) budget_->give(*this, bytes_);
        bytes_ = 0;
    }
    void giveWay() override {
        dropAll();
        if (onGiveWay_) onGiveWay_();
    }

    size_t headroom_;
    SharedBudget* budget_;
    std::deque<Frame> frames_;
    size_t bytes_ = 0;
    std::function<void()> onGiveWay_;
};

}  // namespace Server
