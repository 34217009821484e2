/*
 * Decides whether a peer may connect by comparing its numeric address text with loopback and with
 * the machine's own addresses. filterPeerSocket() reads the address from the socket and hands the
 * text to filterPeerAddress(), which calls the given lister only for peers that are not loopback.
 * interfaceAddresses() normalizes its entries just as the filter does the peer, so equal addresses
 * have equal texts. When the peer or the list cannot be read, the answer is kPeerUnchecked, not
 * admission.
 */
#include "server/core/PeerFilter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/JsonText.h"
#include "server/core/PageErrorLog.h"

namespace Server {

std::string normalizePeerAddress(const std::string& host) {
    static const char kMapped[] = "::ffff:";
    // sizeof includes the closing NUL, so n is 7.
    const size_t n = sizeof kMapped - 1;
    if (host.size() > n && strncasecmp(host.c_str(), kMapped, n) == 0 &&
        host.find(':', n) == std::string::npos && host.find('.', n) != std::string::npos)
        return host.substr(n);
    return host;
}

std::optional<std::string> numericHost(const sockaddr* address, unsigned length, int* error) {
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST formats the address without a name lookup, which could block and would give a
    // text unfit for the comparison.
    int rc = getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    if (error) *error = rc;
    if (rc != 0) return std::nullopt;
    return std::string(host);
}

std::optional<std::vector<std::string>> interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    // Frees the whole list on every way out; the loop below only borrows its entries.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
    std::vector<std::string> out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (!a->ifa_addr) continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        // getnameinfo() needs the size of the family's own structure, and the list does not supply
        // it.
        unsigned len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        int error = 0;
        if (auto host = numericHost(a->ifa_addr, len, &error))
            out.push_back(normalizePeerAddress(*host));
        else
            appLog(kLogError,
                   "getnameinfo() failed, error: (%d) %s. May not be possible to validate connection request.\n", error,
                   gai_strerror(error));
    }
    return out;
}

int filterPeerAddress(const std::string& numeric, const AddressLister& ownAddresses) {
    std::string peer = normalizePeerAddress(numeric);
    // Settled before the lister is asked, so loopback peers get in even when the interfaces cannot
    // be listed.
    if (peer == "127.0.0.1" || peer == "::1") return kPeerAdmitted;
    // An empty lister counts as a failed listing; calling it would throw.
    auto own = ownAddresses ? ownAddresses() : std::nullopt;
    if (!own) {
        appLog(kLogError, "getaddrinfo() failed, error: (%d) %s. Unable to validate connection request.\n", errno,
               std::strerror(errno));
        return kPeerUnchecked;
    }
    if (std::find(own->begin(), own->end(), peer) != own->end()) return kPeerAdmitted;
    // A peer elsewhere can knock as often as it likes: its lines share the pages' budget.
    logPageLine(kLogNotice, "Alert! Intruder detected! from [" + logSafe(peer) + "].\n");
    return kPeerNotLocal;
}

int filterPeerSocket(int fd, const AddressLister& ownAddresses) {
    // Large enough for either address family; getpeername() then sets length to the size actually
    // used.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        appLog(kLogError, "getpeername() failed, errno: (%d). Unable to validate connection request.\n", errno);
        return kPeerUnchecked;
    }
    int error = 0;
    auto host = numericHost(reinterpret_cast<sockaddr*>(&address), length, &error);
    if (!host) {
        appLog(kLogError, "getnameinfo() failed, error: (%d) %s. Unable to validate connection request.\n", error,
               gai_strerror(error));
        return kPeerUnchecked;
    }
    return filterPeerAddress(*host, ownAddresses);
}

}  // namespace Server
