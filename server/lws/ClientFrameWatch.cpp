#include "server/lws/ClientFrameWatch.h"

#include <dlfcn.h>
#include <openssl/ssl.h>

#include <mutex>
#include <unordered_map>

namespace Server {

void ClientFrameWatch::payloadStarts() {
    state_ = payloadLeft_ ? State::Payload : State::First;
}

void ClientFrameWatch::feed(const unsigned char* data, size_t length) {
    size_t i = 0;
    while (i < length && !unmasked_) {
        const unsigned char c = data[i];
        switch (state_) {
            case State::First:
                state_ = State::Length;
                ++i;
                break;
            case State::Length:
                masked_ = (c & 0x80) != 0;
                if (!masked_) {
                    unmasked_ = true;
                    break;
                }
                payloadLeft_ = c & 0x7F;
                extendedLeft_ = payloadLeft_ == 126 ? 2 : payloadLeft_ == 127 ? 8 : 0;
                if (extendedLeft_) payloadLeft_ = 0;
                maskLeft_ = 4;
                state_ = extendedLeft_ ? State::ExtendedLength : State::Mask;
                ++i;
                break;
            case State::ExtendedLength:
                payloadLeft_ = (payloadLeft_ << 8) | c;
                if (--extendedLeft_ == 0) state_ = State::Mask;
                ++i;
                break;
            case State::Mask:
                if (--maskLeft_ == 0) payloadStarts();
                ++i;
                break;
            case State::Payload: {
                const uint64_t skip = payloadLeft_ < length - i ? payloadLeft_ : length - i;
                payloadLeft_ -= skip;
                i += static_cast<size_t>(skip);
                if (payloadLeft_ == 0) state_ = State::First;
                break;
            }
        }
    }
}

namespace {
struct Watches {
    std::mutex mutex;
    std::unordered_map<const void*, ClientFrameWatch> bySsl;
};
Watches& watches() {
    static Watches w;
    return w;
}
}  // namespace

void watchClientFrames(const void* ssl) {
    if (!ssl) return;
    std::lock_guard lock(watches().mutex);
    watches().bySsl[ssl] = ClientFrameWatch{};
}

void forgetClientFrames(const void* ssl) {
    std::lock_guard lock(watches().mutex);
    watches().bySsl.erase(ssl);
}

bool clientSentUnmaskedFrame(const void* ssl) {
    std::lock_guard lock(watches().mutex);
    auto it = watches().bySsl.find(ssl);
    return it != watches().bySsl.end() && it->second.unmaskedSeen();
}

}  // namespace Server

// The socket library reads the client's decrypted bytes with SSL_read and keeps the mask bit of each frame
// to itself: the server's own SSL_read sees the bytes first and hands them to the watch of their connection.
// Connections not watched (the HTTP client of the certificate services, handshakes) pass through untouched.
extern "C" __attribute__((visibility("default"))) int SSL_read(SSL* ssl, void* buf, int num) {
    using Read = int (*)(SSL*, void*, int);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "SSL_read"));
    const int n = real(ssl, buf, num);
    if (n > 0) {
        auto& w = Server::watches();
        std::lock_guard lock(w.mutex);
        auto it = w.bySsl.find(ssl);
        if (it != w.bySsl.end()) it->second.feed(static_cast<const unsigned char*>(buf), static_cast<size_t>(n));
    }
    return n;
}
