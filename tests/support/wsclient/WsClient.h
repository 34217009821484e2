#pragma once
// A small secure-WebSocket client for the "execute" protocol: connects to a loopback address, upgrades,
// sends text messages and reads whole messages (joined from their frames). Every read is bounded in time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace TestSupport {

class WsClient {
public:
    ~WsClient();
    // host: "127.0.0.1" or "::1". nullptr when the connection or the upgrade fails (reason in `error`).
    static std::unique_ptr<WsClient> connect(const std::string& host, int port, std::string* error = nullptr,
                                             int timeoutSeconds = 10);
    // As connect, with `afterRequest` written behind the upgrade request in the same write, before the
    // server has answered it (frames a client sends without waiting for the upgrade).
    static std::unique_ptr<WsClient> connectSending(const std::string& host, int port, const std::string& afterRequest,
                                                    std::string* error = nullptr, int timeoutSeconds = 10);
    // The bytes of one frame as sendFrame sends it.
    static std::string frameBytes(int opcode, const std::string& payload, bool masked = true, bool final = true);
    // The masked header of a final text frame announcing `payloadBytes`, as a frame's first bytes.
    static std::string frameHeader(uint64_t payloadBytes);
    // Bytes as given, framed or not.
    bool sendBytes(const std::string& bytes);
    bool sendText(const std::string& text);
    // The header of a text frame for all of `text` but only its first `payloadBytes` bytes: a frame cut off.
    bool sendTextPrefix(const std::string& text, size_t payloadBytes);
    // One frame as given: any opcode, final or not, masked as a browser masks or not.
    bool sendFrame(int opcode, const std::string& payload, bool masked = true, bool final = true);
    // `count` text frames of `text` in one write, as a client that floods the server would send them.
    bool sendBurst(const std::string& text, int count);
    // A close frame with `code`.
    bool sendClose(int code = 1000);
    // Drops the connection with a TCP reset, without a TLS or WebSocket good-bye.
    void abort();
    // The next text message; nullopt on time-out, close or error.
    std::optional<std::string> receive();
    // Whether the server ends the connection (close frame, end of stream or reset) within `limit`; what it
    // sends before is read past.
    bool closedWithin(std::chrono::seconds limit);
    // The status code of the close frame receive() met (1005 when it carried none); nullopt before.
    std::optional<int> closeCode() const { return closeCode_; }

private:
    struct Impl;
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::optional<int> closeCode_;
};

}  // namespace TestSupport
