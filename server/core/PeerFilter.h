#pragma once
// Admits only peers on this machine: loopback and the machine's own addresses.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace Server {

constexpr int kPeerAdmitted = 0;
constexpr int kPeerNotLocal = 1008;
constexpr int kPeerUnchecked = 1011;

// The dual-stack listener shows IPv4 peers as ::ffff:a.b.c.d; they are compared as a.b.c.d.
std::string normalizePeerAddress(const std::string& numericHost);

// The machine's own addresses as numeric texts; nullopt when they could not be listed.
using AddressLister = std::function<std::optional<std::vector<std::string>>()>;

// 0 admits; 1008 refuses a foreign peer; 1011 when the peer's own address cannot be read.
int filterPeerAddress(const std::string& numericHost, const AddressLister& ownAddresses);
// Reads the peer of an accepted socket, then filters it.
int filterPeerSocket(int fd, const AddressLister& ownAddresses);

// Numeric text of a socket address (NI_NUMERICHOST), nullopt on failure.
std::optional<std::string> numericHost(const sockaddr* address, unsigned length, int* error = nullptr);
// The addresses of the machine's interfaces (getifaddrs).
std::optional<std::vector<std::string>> interfaceAddresses();

}  // namespace Server
