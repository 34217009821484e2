#include "server/core/MessageAssembler.h"

namespace Server {

MessageAssembler::Status MessageAssembler::add(const char* data, size_t length, bool messageEnds) {
    if (discarding_) {
        if (messageEnds) discarding_ = false;
        return Status::Discarded;
    }
    if (length > limit_ - buffer_.size()) {
        buffer_.clear();
        buffer_.shrink_to_fit();
        discarding_ = !messageEnds;
        return Status::TooLarge;
    }
    buffer_.append(data, length);
    return messageEnds ? Status::Complete : Status::Incomplete;
}

void MessageAssembler::clear() { buffer_.clear(); }

}  // namespace Server
