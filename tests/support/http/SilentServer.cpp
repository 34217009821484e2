/*
 * Opens a listening socket on a free loopback port and runs one thread that accepts connections
 * and keeps them open without reading or writing. The constructor settles the port before the
 * thread starts; stop() sets a flag, joins the thread, then closes the listener.
 */
#include "tests/support/http/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport::http {

SilentServer::SilentServer(std::chrono::seconds lifetime) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, deadline = std::chrono::steady_clock::now() + lifetime] { run(deadline); });
}

SilentServer::~SilentServer() { stop(); }

void SilentServer::stop() {
    stopping_ = true;
    // Joining first means the thread no longer polls or accepts on listenFd_ when it is closed;
    // joinable() and the -1 below let a second stop() do nothing.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

void SilentServer::run(std::chrono::steady_clock::time_point deadline) {
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms timeout bounds how long the loop takes to notice stopping_ or the deadline.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        held_.push_back(fd);
        ++connections_;
    }
    for (int fd : held_) ::close(fd);
    held_.clear();
}

}  // namespace testsupport::http
