/*
 * Speaks WebSocket over TLS to a numeric address, building frames by hand so that tests can also
 * send unmasked, unfinished or cut-off ones. connectSending opens the socket, the TLS session and
 * the upgrade in that order, and hands out a client only after a 101 answer. The senders then pass
 * their bytes to Impl::writeAll, while receive takes frames apart through Impl::readAll.
 * closedWithin reads from the same session and discards the data, so messages still wanted must be
 * received before it is called.
 */
#include "tests/support/wsclient/WsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace TestSupport {

// Owns the connection, so each early return in connectSending cleans up by dropping it. SSL_set_fd
// leaves the descriptor with the caller, hence the separate close.
struct WsClient::Impl {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~Impl() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
    }
    // False after an error or a timeout, when part of the data may already be sent; the stream may
    // then be in the middle of a frame. Without a session it fails at once.
    bool writeAll(const void* data, size_t n) {
        if (!ssl) return false;
        size_t done = 0;
        while (done < n) {
            int w = SSL_write(ssl, static_cast<const char*>(data) + done, static_cast<int>(n - done));
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }
    // Bytes read before a failure are lost to the caller, so a receive that times out inside a
    // frame cannot be resumed.
    bool readAll(void* data, size_t n) {
        if (!ssl) return false;
        size_t done = 0;
        while (done < n) {
            int r = SSL_read(ssl, static_cast<char*>(data) + done, static_cast<int>(n - done));
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
WsClient::~WsClient() = default;

std::unique_ptr<WsClient> WsClient::connect(const std::string& host, int port, std::string* error,
                                            int timeoutSeconds) {
    return connectSending(host, port, {}, error, timeoutSeconds);
}

std::unique_ptr<WsClient> WsClient::connectSending(const std::string& host, int port, const std::string& afterRequest,
                                                   std::string* error, int timeoutSeconds) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<WsClient> {
        if (error) *error = why;
        return nullptr;
    };
    // A server that drops a connection fails the client's next write; it must not end the test program.
    static const bool pipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeIgnored;
    auto impl = std::make_unique<Impl>();
    sockaddr_storage addr{};
    socklen_t len = 0;
    // A colon marks an IPv6 address such as ::1. Names are not resolved: "localhost" fails as a
    // bad address.
    if (host.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return fail("bad address");
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return fail("bad address");
        len = sizeof *a;
    }
    impl->fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->fd < 0) return fail("socket");
    // Set before connect, because on Linux the send timeout bounds that call as well.
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(impl->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(impl->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // As a browser does: a message written in several records must not wait for the peer's delayed ACK.
    const int noDelay = 1;
    ::setsockopt(impl->fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (::connect(impl->fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail(std::strerror(errno));
    impl->ctx = SSL_CTX_new(TLS_client_method());
    if (!impl->ctx) return fail("SSL_CTX_new");
    // Any certificate is accepted, so a successful connect proves nothing about the server's one.
    SSL_CTX_set_verify(impl->ctx, SSL_VERIFY_NONE, nullptr);
    impl->ssl = SSL_new(impl->ctx);
    SSL_set_fd(impl->ssl, impl->fd);
    SSL_set_tlsext_host_name(impl->ssl, "localhost");
    if (SSL_connect(impl->ssl) != 1) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        return fail(std::string("TLS handshake: ") + buf);
    }
    std::string request = "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Protocol: execute\r\nOrigin: https://localhost\r\n\r\n" +
                          afterRequest;
    // `afterRequest` goes out in the same call as the request, so it is sent without waiting for
    // the server's answer.
    if (!impl->writeAll(request.data(), request.size())) return fail("upgrade request");
    std::string head;
    char c;
    // Read byte by byte, so that nothing beyond the blank line is consumed: a frame sent right
    // behind the response stays for receive.
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        if (!impl->readAll(&c, 1)) return fail("upgrade response");
        head += c;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0) return fail("upgrade refused: " + head.substr(0, head.find('\r')));
    return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

namespace {
// A client frame with `opcode` carrying `payload`; browsers always mask theirs.
std::vector<unsigned char> clientFrame(int opcode, const std::string& payload, bool masked = true,
                                       bool final = true) {
    // The top bit marks the last fragment: a whole text message starts with 0x81, an unfinished
    // one with 0x01.
    std::vector<unsigned char> frame{static_cast<unsigned char>((final ? 0x80 : 0) | opcode)};
    const unsigned char maskBit = masked ? 0x80 : 0;
    size_t n = payload.size();
    // Lengths up to 125 fit in the second byte; 126 announces two length bytes and 127 eight, high
    // byte first. A masked payload of 300 bytes gives FE 01 2C.
    if (n < 126) {
        frame.push_back(static_cast<unsigned char>(maskBit | n));
    } else if (n < 65536) {
        frame.push_back(maskBit | 126);
        frame.push_back(static_cast<unsigned char>(n >> 8));
        frame.push_back(static_cast<unsigned char>(n));
    } else {
        frame.push_back(maskBit | 127);
        for (int i = 7; i >= 0; --i) frame.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    // Left at zero for an unmasked frame, which turns the XOR below into a plain copy.
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked) {
        RAND_bytes(mask, 4);
        frame.insert(frame.end(), mask, mask + 4);
    }
    // One resize, then a plain loop: clients here send frames of megabytes, many of them.
    const size_t head = frame.size();
    frame.resize(head + n);
    unsigned char* out = frame.data() + head;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(payload[i]) ^ mask[i % 4];
    return frame;
}
}  // namespace

std::string WsClient::frameBytes(int opcode, const std::string& payload, bool masked, bool final) {
    const auto frame = clientFrame(opcode, payload, masked, final);
    return std::string(frame.begin(), frame.end());
}

// The 14-byte start of a masked text frame that announces `payloadBytes` without sending them. It
// uses the eight-byte length even for small sizes, and a fixed mask that any payload sent after it
// will be decoded with.
std::string WsClient::frameHeader(uint64_t payloadBytes) {
    std::string header{'\x81', static_cast<char>(0x80 | 127)};
    for (int i = 7; i >= 0; --i) header += static_cast<char>(payloadBytes >> (8 * i));
    return header + std::string("\x11\x22\x33\x44", 4);
}

bool WsClient::sendBytes(const std::string& bytes) { return impl_->writeAll(bytes.data(), bytes.size()); }

bool WsClient::sendText(const std::string& text) {
    const auto frame = clientFrame(0x1, text);
    return impl_->writeAll(frame.data(), frame.size());
}

bool WsClient::sendTextPrefix(const std::string& text, size_t payloadBytes) {
    const auto frame = clientFrame(0x1, text);
    // What precedes the payload, mask included. "hello" makes an 11-byte frame with a 6-byte
    // header, so a prefix of 2 sends 8 bytes, while the header still announces 5.
    const size_t header = frame.size() - text.size();
    return impl_->writeAll(frame.data(), header + std::min(payloadBytes, text.size()));
}

bool WsClient::sendFrame(int opcode, const std::string& payload, bool masked, bool final) {
    const auto frame = clientFrame(opcode, payload, masked, final);
    return impl_->writeAll(frame.data(), frame.size());
}

// Copies one finished frame, mask included, and hands all copies to a single writeAll, so the
// messages follow each other without a pause.
bool WsClient::sendBurst(const std::string& text, int count) {
    const auto one = clientFrame(0x1, text);
    std::vector<unsigned char> all;
    all.reserve(one.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
    return impl_->writeAll(all.data(), all.size());
}

bool WsClient::sendClose(int code) {
    // High byte first: 1000 becomes 03 E8. The connection stays open, so the server's reply can
    // still be received.
    const std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    const auto frame = clientFrame(0x8, payload);
    return impl_->writeAll(frame.data(), frame.size());
}

void WsClient::abort() {
    // A zero linger time makes close reset the connection instead of ending it in order. SSL_free
    // without SSL_shutdown sends no TLS closing alert either. With `ssl` null, later sends and
    // receives fail and closedWithin answers true.
    struct linger hard {1, 0};
    ::setsockopt(impl_->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    SSL_free(impl_->ssl);
    impl_->ssl = nullptr;
    ::close(impl_->fd);
    impl_->fd = -1;
}

bool WsClient::closedWithin(std::chrono::seconds limit) {
    if (!impl_->ssl) return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[16384];
    while (std::chrono::steady_clock::now() < end) {
        // Data already decrypted inside the session does not show up in poll, so it is checked
        // first. The 200 ms wait lets a silent connection get back to the time limit.
        if (SSL_pending(impl_->ssl) == 0) {
            pollfd p{impl_->fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
        }
        // SSL_get_error also looks at the thread's error queue, where an old entry would distort
        // its answer.
        ERR_clear_error();
        const int r = SSL_read(impl_->ssl, buf, sizeof buf);
        if (r > 0) continue;
        const int e = SSL_get_error(impl_->ssl, r);
        // A read that timed out or was interrupted does not mean closed; other failures do,
        // whether the end was orderly or a reset.
        if (e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR))) continue;
        return true;
    }
    return false;
}

// Joins fragments until one has the final bit. The result does not tell text from binary, and
// nullopt stands for a close frame, a timeout, a broken connection or an oversized frame alike;
// closeCode_ is set only for the first.
std::optional<std::string> WsClient::receive() {
    std::string message;
    for (;;) {
        unsigned char h[2];
        if (!impl_->readAll(h, 2)) return std::nullopt;
        bool fin = h[0] & 0x80;
        int opcode = h[0] & 0x0F;
        uint64_t n = h[1] & 0x7F;
        if (n == 126) {
            unsigned char e[2];
            if (!impl_->readAll(e, 2)) return std::nullopt;
            n = (uint64_t{e[0]} << 8) | e[1];
        } else if (n == 127) {
            unsigned char e[8];
            if (!impl_->readAll(e, 8)) return std::nullopt;
            n = 0;
            for (unsigned char b : e) n = (n << 8) | b;
        }
        // Checked before allocating, as the length comes from the peer. The limit of 64 MiB
        // applies to each frame, not to the joined message.
        if (n > (64u << 20)) return std::nullopt;
        std::string payload(static_cast<size_t>(n), '\0');
        if (n && !impl_->readAll(payload.data(), payload.size())) return std::nullopt;
        if (opcode == 0x8) {   // close
            // The casts keep bytes from 0x80 up from turning negative: 03 E8 gives 1000. 1005 is
            // the standard's code for a close without a status.
            closeCode_ = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                                   static_cast<unsigned char>(payload[1])
                                             : 1005;
            return std::nullopt;
        }
        // Pings and pongs may arrive between fragments, so they are dropped without touching the
        // message; no pong is sent back.
        if (opcode == 0x9 || opcode == 0xA) continue;
        message += payload;
        if (fin) return message;
    }
}

}  // namespace TestSupport
