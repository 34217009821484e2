#pragma once
// Joins the pieces of one WebSocket message; a message is handed on only when it is complete, and one
// larger than the cap is refused as a whole. The bytes held by all connections together are bounded too,
// by a budget they share: when a piece does not fit, the unfinished message held the longest is dropped.
#include <cstddef>
#include <functional>
#include <string>

#include "server/core/ServerLimits.h"
#include "server/core/SharedBudget.h"

namespace Server {

// The input budget, with part of it kept for messages of an ordinary size, so that a few large ones
// cannot make every other page's message give way.
class BufferBudget : public SharedBudget {
public:
    static constexpr size_t kLargeMessage = Limits::kLargeMessageBytes;
    explicit BufferBudget(size_t limit = Limits::kInputBudgetBytes, size_t reserve = Limits::kInputReserveBytes)
        : SharedBudget(limit), reserve_(reserve < limit ? reserve : limit) {}
    // What all messages together may hold while one of them holds `messageBytes`.
    size_t ceilingFor(size_t messageBytes) const {
        return messageBytes > kLargeMessage ? limit() - reserve_ : limit();
    }

private:
    size_t reserve_;
};

// The budget of the running server.
BufferBudget& sharedBufferBudget();

class MessageAssembler : private SharedBudget::Holder {
public:
    static constexpr size_t kDefaultLimit = Limits::kMessageBytes;
    enum class Status { Incomplete, Complete, TooLarge, OverBudget, Discarded };

    explicit MessageAssembler(size_t limit = kDefaultLimit, BufferBudget* budget = &sharedBufferBudget())
        : limit_(limit), budget_(budget) {}
    ~MessageAssembler() override;
    MessageAssembler(const MessageAssembler&) = delete;
    MessageAssembler& operator=(MessageAssembler&& other) noexcept;

    // Called when the unfinished message gave way to another one: the connection is to end, and the caller
    // hands it nothing more.
    void onGiveWay(std::function<void()> f) { onGiveWay_ = std::move(f); }

    // `messageEnds`: this piece finishes the message (last piece of its final frame).
    // TooLarge is reported once, when the message first passes the cap; its remaining pieces are
    // Discarded, the last of them included. OverBudget: the shared budget has no room for this piece even
    // after every message held longer has given way; the message is dropped (the caller closes the
    // connection).
    Status add(const char* data, size_t length, bool messageEnds);
    const std::string& message() const { return buffer_; }
    // Hands the complete message over and empties the assembler.
    std::string take();
    // Empties the buffer and gives its memory back.
    void clear();

private:
    void giveWay() override;

    size_t limit_;
    BufferBudget* budget_;
    std::string buffer_;
    size_t charged_ = 0;
    bool discarding_ = false;
    std::function<void()> onGiveWay_;
};

}  // namespace Server
