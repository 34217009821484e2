/*
 * Sets up a loopback port whose connection queue is already occupied: the constructor listens,
 * then connects a filler socket to its own port and waits until that connection is established.
 * Both sockets stay open for the object's life and nothing calls accept, so the place stays taken.
 */
#include "tests/support/http/StalledListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport::http {

StalledListener::StalledListener(const std::string& address, unsigned short port) : address_(address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 || (ntohl(at.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("not a loopback address: " + address);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof at;
    // A backlog of 0 holds one connection that is never accepted; the filler takes that place.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listenFd_, 0) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        throw std::runtime_error("cannot listen on " + address);
    }
    // getsockname wrote the bound address back into `at`, so the filler below connects to the real
    // port even when 0 was asked for.
    port_ = ntohs(at.sin_port);
    fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool filled = false;
    if (fillerFd_ >= 0 && (::connect(fillerFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 || errno == EINPROGRESS)) {
        pollfd p{fillerFd_, POLLOUT, 0};
        int error = -1;
        socklen_t size = sizeof error;
        // A failed connect also wakes poll, so being writable is not enough; an SO_ERROR of 0
        // tells success from failure.
        filled = ::poll(&p, 1, 5000) == 1 && ::getsockopt(fillerFd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (!filled) {
        if (fillerFd_ >= 0) ::close(fillerFd_);
        ::close(listenFd_);
        throw std::runtime_error("cannot fill the queue of " + address);
    }
}

StalledListener::~StalledListener() {
    ::close(fillerFd_);
    ::close(listenFd_);
}

}  // namespace testsupport::http
