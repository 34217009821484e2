// Many open pages doing nothing and clients that stall their TLS handshake do not keep the server from
// serving others; the stalled handshakes are dropped, the idle pages stay served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

constexpr int kIdlePages = 200;

// A plain TCP connection to the server that sends `hello` (possibly nothing) and then stays silent.
class StalledClient {
public:
    StalledClient(int port, const std::vector<unsigned char>& hello) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     (hello.empty() || ::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) ==
                                           static_cast<ssize_t>(hello.size()));
    }
    ~StalledClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;
    bool connected() const { return connected_; }
    // Whether the server closed the connection within `limit` (end of stream or reset).
    bool closedByServer(std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;   // anything the server says (an alert) is read past
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A TLS handshake record announcing 512 bytes of ClientHello, of which only the first few come.
const std::vector<unsigned char> kPartialHello = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC, 0x03, 0x03};

TEST_F(CeremonyServer, IdlePagesAndStalledHandshakesDoNotKeepOthersFromBeingServed) {
    start();
    StalledClient silentEarly(port, {}), partialEarly(port, kPartialHello);
    ASSERT_TRUE(silentEarly.connected() && partialEarly.connected());

    std::vector<std::unique_ptr<PageClient>> idle;
    for (int i = 0; i < kIdlePages; ++i) {
        idle.push_back(connect());
        ASSERT_TRUE(idle.back()) << "idle page " << i;
    }
    // Stalled while the ceremonies below run.
    StalledClient silent(port, {}), partial(port, kPartialHello);
    ASSERT_TRUE(silent.connected() && partial.connected());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wholeCeremony(2), "") << "ceremony " << i;

    // The handshakes that never finish are dropped by the server, not kept for ever.
    for (const StalledClient* c : {&silentEarly, &partialEarly, &silent, &partial})
        EXPECT_TRUE(c->closedByServer(std::chrono::seconds(90)));

    // Pages that waited all along are still served.
    for (int i : {0, kIdlePages / 2, kIdlePages - 1}) {
        Ledrane::Ceremony product(serverKey(), {});
        EXPECT_EQ(testsupport::ceremony::runCeremony(*idle[i], product, pki().user.cert.get(), 1), "")
            << "idle page " << i;
    }
    ASSERT_TRUE(server_.alive());
    EXPECT_EQ(stop(), 0);
    // Every page still open is told the server goes away.
    EXPECT_EQ(idle[1]->next().type, "none");
    EXPECT_EQ(idle[1]->socket().closeCode(), 1001);
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
