#pragma once
// Follows the frame headers a client sends, byte stream in, to tell what the socket library of this version
// does not check: every frame of a client must be masked. Only the headers are read; payloads are skipped.
#include <cstddef>
#include <cstdint>

namespace Server {

class ClientFrameWatch {
public:
    // The client's bytes after the upgrade, in order, in pieces of any size.
    void feed(const unsigned char* data, size_t length);
    // Whether a frame so far came without a mask.
    bool unmaskedSeen() const { return unmasked_; }

private:
    enum class State { First, Length, ExtendedLength, Mask, Payload };
    State state_ = State::First;
    int extendedLeft_ = 0;
    int maskLeft_ = 0;
    uint64_t payloadLeft_ = 0;
    bool masked_ = false;
    bool unmasked_ = false;
    void payloadStarts();
};

// Watches the TLS connection `ssl` from now on; forget() ends it. unmaskedSeen is false for any connection
// not watched.
void watchClientFrames(const void* ssl);
void forgetClientFrames(const void* ssl);
bool clientSentUnmaskedFrame(const void* ssl);

}  // namespace Server
