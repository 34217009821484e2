/*
 * Appends the pieces of a message to one buffer, checking the size cap first and the shared budget
 * second, so the buffer grows only by bytes already charged. charged_ records what was taken, and
 * clear() gives it back for take(), refusals, giveWay() and the destructor alike. After an
 * oversized piece, discarding_ makes add() drop what follows up to that message's end.
 */
#include "server/core/MessageAssembler.h"

namespace Server {

BufferBudget& sharedBufferBudget() {
    static BufferBudget budget;
    return budget;
}

MessageAssembler::~MessageAssembler() { clear(); }

MessageAssembler& MessageAssembler::operator=(MessageAssembler&& other) noexcept {
    if (this != &other) {
        clear();
        limit_ = other.limit_;
        budget_ = other.budget_;
        buffer_ = std::move(other.buffer_);
        charged_ = other.charged_;
        discarding_ = other.discarding_;
        onGiveWay_ = std::move(other.onGiveWay_);
        if (budget_ && charged_) budget_->transfer(other, *this);
        other.buffer_ = std::string();
        // Those bytes are now charged to this object; a count left here would give them back
        // twice.
        other.charged_ = 0;
        other.discarding_ = false;
        other.onGiveWay_ = nullptr;
    }
    return *this;
}

MessageAssembler::Status MessageAssembler::add(const char* data, size_t length, bool messageEnds) {
    if (discarding_) {
        if (messageEnds) discarding_ = false;
        return Status::Discarded;
    }
    // The buffer never exceeds limit_, so the subtraction cannot wrap, whereas a sum could. With a
    // limit of 100 and 90 bytes held, 10 more fit and 11 are refused.
    if (length > limit_ - buffer_.size()) {
        clear();
        // If this piece was the last, nothing remains to skip and the next message must be
        // accepted.
        discarding_ = !messageEnds;
        return Status::TooLarge;
    }
    // Only what arrives is held, and it is charged to the budget of all connections.
    if (budget_ && !budget_->take(*this, length, budget_->ceilingFor(buffer_.size() + length))) {
        clear();
        return Status::OverBudget;
    }
    charged_ += length;
    buffer_.append(data, length);
    return messageEnds ? Status::Complete : Status::Incomplete;
}

std::string MessageAssembler::take() {
    std::string out = std::move(buffer_);
    // The move leaves charged_ unchanged; this returns the charge to the budget.
    clear();
    return out;
}

void MessageAssembler::clear() {
    std::string().swap(buffer_);
    if (budget_ && charged_) budget_->give(*this, charged_);
    charged_ = 0;
}

void MessageAssembler::giveWay() {
    clear();
    discarding_ = false;
    if (onGiveWay_) onGiveWay_();
}

}  // namespace Server
