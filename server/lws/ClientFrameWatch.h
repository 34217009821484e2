#pragma once
// Follows the frame headers a client sends, byte stream in, to tell what the socket library of this version
// does not check: every frame of a client must be masked, and a frame announcing more than a message may
// hold is refused when its header comes, not once its payload has failed to (the library would wait for it
// until its ping time-out). Only the headers are read; payloads are skipped.
#include <cstddef>
#include <cstdint>

#include "server/core/ServerLimits.h"

namespace Server {

class ClientFrameWatch {
public:
    // A connection starts with its HTTP request; frames follow the request's blank line, and may come in the
    // same read as the request, before the server has answered it.
    enum class Start { Request, Frames };
    // `frameLimit`: the most payload one frame may announce.
    explicit ClientFrameWatch(Start start = Start::Request, uint64_t frameLimit = Limits::kMessageBytes)
        : state_(start == Start::Request ? State::Request : State::First), frameLimit_(frameLimit) {}

    // The first frame no client may send; nothing after it is looked at.
    enum class Fault { None, Unmasked, Oversized };

    // The client's decrypted bytes, in order, in pieces of any size.
    void feed(const unsigned char* data, size_t length);
    Fault fault() const { return fault_; }

private:
    enum class State { Request, First, Length, ExtendedLength, Mask, Payload };
    State state_;
    int blankLineMatched_ = 0;   // bytes of "\r\n\r\n" matched so far
    int extendedLeft_ = 0;
    int maskLeft_ = 0;
    uint64_t payloadLeft_ = 0;
    uint64_t frameLimit_;
    Fault fault_ = Fault::None;
    void lengthKnown();
};

}  // namespace Server
