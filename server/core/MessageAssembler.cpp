#include "server/core/MessageAssembler.h"

namespace Server {

bool BufferBudget::take(size_t n, size_t messageBytes) {
    const size_t ceiling = messageBytes > kLargeMessage ? limit_ - reserve_ : limit_;
    size_t used = used_.load();
    do {
        if (n > ceiling || used > ceiling - n) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
}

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
        other.buffer_ = std::string();
        other.charged_ = 0;
        other.discarding_ = false;
    }
    return *this;
}

MessageAssembler::Status MessageAssembler::add(const char* data, size_t length, bool messageEnds) {
    if (discarding_) {
        if (messageEnds) discarding_ = false;
        return Status::Discarded;
    }
    if (length > limit_ - buffer_.size()) {
        clear();
        discarding_ = !messageEnds;
        return Status::TooLarge;
    }
    // Only what arrives is held, and it is charged to the budget of all connections.
    if (budget_ && !budget_->take(length, buffer_.size() + length)) {
        clear();
        return Status::OverBudget;
    }
    charged_ += length;
    buffer_.append(data, length);
    return messageEnds ? Status::Complete : Status::Incomplete;
}

std::string MessageAssembler::take() {
    std::string out = std::move(buffer_);
    clear();
    return out;
}

void MessageAssembler::clear() {
    std::string().swap(buffer_);
    if (budget_ && charged_) budget_->give(charged_);
    charged_ = 0;
}

}  // namespace Server
