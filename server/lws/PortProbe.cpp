/*
 * Tries the port with a short-lived TCP socket that never listens, IPv6 first and IPv4 only when
 * no IPv6 socket can be made.
 */
#include "server/lws/PortProbe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Server {

namespace {
struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

bool bindsInUse(int fd, const sockaddr* address, socklen_t length) {
    // Without address reuse, connections of an earlier run still in TIME_WAIT could make the port
    // look taken.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(fd, address, length) != 0 && errno == EADDRINUSE;
}
}  // namespace

bool portTakenByAnother(int port) {
    Socket v6{::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (v6.fd >= 0) {
        // Dual-stack, so a program holding the port on IPv4 alone is noticed too.
        const int off = 0;
        ::setsockopt(v6.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        return bindsInUse(v6.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    Socket v4{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    // With no socket of either family nothing can be tested, and the port counts as not taken.
    if (v4.fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return bindsInUse(v4.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

}  // namespace Server
