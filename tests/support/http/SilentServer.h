#pragma once
// A TCP listener on 127.0.0.1 that accepts every connection and never answers: the peer a client meets
// when a server hangs. Connections are held open until the server stops, by itself after `lifetime` or
// when destroyed.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport::http {

class SilentServer {
public:
    explicit SilentServer(std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    unsigned short port() const { return port_; }
    // "127.0.0.1:<port>", to put behind a scheme.
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    size_t connectionCount() const { return connections_.load(); }
    void stop();

private:
    void run(std::chrono::steady_clock::time_point deadline);

    int listenFd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> connections_{0};
    std::vector<int> held_;   // the accepting thread's alone
    std::thread thread_;
};

}  // namespace testsupport::http
