#pragma once
// Follows the frame headers a client sends, byte stream in, to tell what the socket library of this version
// does not check: every frame of a client must be masked. Only the headers are read; payloads are skipped.
#include <cstddef>
#include <cstdint>

namespace Server {

class ClientFrameWatch {
public:
    // A connection starts with its HTTP request; frames follow the request's blank line, and may come in the
    // same read as the request, before the server has answered it.
    enum class Start { Request, Frames };
    explicit ClientFrameWatch(Start start = Start::Request)
        : state_(start == Start::Request ? State::Request : State::First) {}

    // The client's decrypted bytes, in order, in pieces of any size.
    void feed(const unsigned char* data, size_t length);
    // Whether a frame so far came without a mask.
    bool unmaskedSeen() const { return unmasked_; }

private:
    enum class State { Request, First, Length, ExtendedLength, Mask, Payload };
    State state_;
    int blankLineMatched_ = 0;   // bytes of "\r\n\r\n" matched so far
    int extendedLeft_ = 0;
    int maskLeft_ = 0;
    uint64_t payloadLeft_ = 0;
    bool masked_ = false;
    bool unmasked_ = false;
    void payloadStarts();
};

}  // namespace Server
