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
    // Each frame keeps `headroom` free bytes before its payload, where the socket library writes the frame
    // header: a queued frame is written from where it waits, without another copy.
    explicit PendingReplies(size_t headroom = 0) : headroom_(headroom) {}

    struct Frame {
        std::string bytes;   // the headroom, then the payload
        size_t headroom;
        FrameKind kind;
        bool final;
        unsigned char* payload() { return reinterpret_cast<unsigned char*>(bytes.data()) + headroom; }
        size_t size() const { return bytes.size() - headroom; }
    };
    void push(std::string_view payload, FrameKind kind, bool final) {
        std::string bytes;
        bytes.reserve(headroom_ + payload.size());
        bytes.append(headroom_, '\0');
        bytes += payload;
        bytes_ += payload.size();
        frames_.push_back(Frame{std::move(bytes), headroom_, kind, final});
    }
    Frame& front() { return frames_.front(); }
    void pop() {
        bytes_ -= frames_.front().size();
        frames_.pop_front();
    }
    bool empty() const { return frames_.empty(); }
    size_t bytes() const { return bytes_; }

private:
    size_t headroom_;
    std::deque<Frame> frames_;
    size_t bytes_ = 0;
};

}  // namespace Server
