#pragma once
// Joins the pieces of one WebSocket message; a message is handed on only when it is complete, and one
// larger than the cap is refused as a whole.
#include <cstddef>
#include <string>

namespace Server {

class MessageAssembler {
public:
    static constexpr size_t kDefaultLimit = 16u * 1024u * 1024u;
    enum class Status { Incomplete, Complete, TooLarge, Discarded };

    explicit MessageAssembler(size_t limit = kDefaultLimit) : limit_(limit) {}

    // `messageEnds`: this piece finishes the message (last piece of its final frame).
    // TooLarge is reported once, when the message first passes the cap; its remaining pieces are
    // Discarded, the last of them included.
    Status add(const char* data, size_t length, bool messageEnds);
    const std::string& message() const { return buffer_; }
    void clear();

private:
    size_t limit_;
    std::string buffer_;
    bool discarding_ = false;
};

}  // namespace Server
