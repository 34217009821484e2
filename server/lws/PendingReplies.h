#pragma once
// Reply frames a connection could not take yet, in order, with the bytes they hold. The socket library
// buffers a truncated write itself, but without a bound and at a cost that grows with every write added
// behind it; once a write is held back, the frames after it wait here instead.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "server/core/ReplySender.h"

namespace Server {

class PendingReplies {
public:
    struct Frame {
        std::string payload;
        FrameKind kind;
        bool final;
    };
    void push(std::string_view payload, FrameKind kind, bool final) {
        bytes_ += payload.size();
        frames_.push_back(Frame{std::string(payload), kind, final});
    }
    const Frame& front() const { return frames_.front(); }
    void pop() {
        bytes_ -= frames_.front().payload.size();
        frames_.pop_front();
    }
    bool empty() const { return frames_.empty(); }
    size_t bytes() const { return bytes_; }

private:
    std::deque<Frame> frames_;
    size_t bytes_ = 0;
};

}  // namespace Server
