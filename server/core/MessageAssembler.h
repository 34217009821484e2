#pragma once
// Joins the pieces of one WebSocket message; a message is handed on only when it is complete, and one
// larger than the cap is refused as a whole. The bytes held by all connections together are bounded too,
// by a budget they share.
#include <atomic>
#include <cstddef>
#include <string>

namespace Server {

// The bytes buffered across all connections, with a ceiling. Part of it is kept for messages of an ordinary
// size, so that a few large ones cannot keep every other page out.
class BufferBudget {
public:
    static constexpr size_t kDefaultLimit = 64u * 1024u * 1024u;
    static constexpr size_t kDefaultReserve = 16u * 1024u * 1024u;
    // A message holding more than this is large: it may not eat into the reserve.
    static constexpr size_t kLargeMessage = 1024u * 1024u;
    explicit BufferBudget(size_t limit = kDefaultLimit, size_t reserve = kDefaultReserve)
        : limit_(limit), reserve_(reserve < limit ? reserve : limit) {}
    // Takes n bytes for a message that then holds `messageBytes` (n included); false (and nothing taken)
    // when that would pass the ceiling, or the ceiling less the reserve for a large message.
    bool take(size_t n, size_t messageBytes);
    void give(size_t n) { used_.fetch_sub(n); }
    size_t used() const { return used_.load(); }

private:
    size_t limit_;
    size_t reserve_;
    std::atomic<size_t> used_{0};
};

// The budget of the running server.
BufferBudget& sharedBufferBudget();

class MessageAssembler {
public:
    static constexpr size_t kDefaultLimit = 16u * 1024u * 1024u;
    enum class Status { Incomplete, Complete, TooLarge, OverBudget, Discarded };

    explicit MessageAssembler(size_t limit = kDefaultLimit, BufferBudget* budget = &sharedBufferBudget())
        : limit_(limit), budget_(budget) {}
    ~MessageAssembler();
    MessageAssembler(const MessageAssembler&) = delete;
    MessageAssembler& operator=(MessageAssembler&& other) noexcept;

    // `messageEnds`: this piece finishes the message (last piece of its final frame).
    // TooLarge is reported once, when the message first passes the cap; its remaining pieces are
    // Discarded, the last of them included. OverBudget: the shared budget has no room for this piece;
    // the message is dropped (the caller closes the connection).
    Status add(const char* data, size_t length, bool messageEnds);
    const std::string& message() const { return buffer_; }
    // Hands the complete message over and empties the assembler.
    std::string take();
    // Empties the buffer and gives its memory back.
    void clear();

private:
    size_t limit_;
    BufferBudget* budget_;
    std::string buffer_;
    size_t charged_ = 0;
    bool discarding_ = false;
};

}  // namespace Server
