// One local client that misbehaves on purpose does not take the server from the other pages: one that never
// reads its replies, a few that hold huge unfinished messages, and frames no browser sends. Each test ends
// with SIGINT, which stops the server within a few seconds whatever such a client left behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/load/CeremonyServer.h"
#include "server/core/ServerLimits.h"
#include "tests/support/ceremony/RegistryValues.h"

namespace loadtest {
namespace {

using TestSupport::WsClient;
using std::chrono::seconds;

// The stop of a server that serves as it should takes well under this, sanitizers included.
constexpr seconds kStopBound{5};

// A fresh page is greeted and has a request of an ordinary size answered ("{}" padded to 64 KiB: ERROR 7,
// no known member), each step within kFreshPageSeconds.
std::string freshPageAnswered(int port) {
    std::string error;
    auto page = PageClient::connect(port, &error, kFreshPageSeconds);
    if (!page) return "connect: " + error;
    if (!page->socket().sendText("{}" + std::string(64 * 1024, ' '))) return "cannot send";
    const Reply r = page->next();
    return r.type == "ERROR" && r.errCode == "7" ? "" : "reply " + r.type + " " + r.errCode;
}

// The log holds warnings only: the server says when it gives up on a client, and a flood's page errors stay
// out of it (logging them would also slow the server to a fraction of what a flood meets).
class HostileClients : public CeremonyServer {
protected:
    void SetUp() override {
        CeremonyServer::SetUp();
        ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER,
                                                           "Meridane Halvern\\Loganddetails", "LogLevel", "2"));
    }
    // How often the server has given up on a client that leaves its replies unread.
    size_t unreadJudgements() const {
        static const std::string line = "A client does not read its replies; its connection is closed.";
        const std::string log = machine.log();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    bool judgedWithin(size_t count, seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (unreadJudgements() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

TEST_F(HostileClients, ClientsThatNeverReadTheirRepliesDoNotStopTheServer) {
    start();
    // Below the point where the replies outgrow what the sockets hold, past it, and far past it: the last two
    // are judged while they are still connected.
    const struct {
        int requests;
        bool judged;
    } cases[] = {{30000, false}, {50000, true}, {200000, true}};
    size_t judgements = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.requests) + " requests");
        auto flood = connect();
        ASSERT_TRUE(flood);
        // A server that stops reading stalls the burst: it is sent from a thread of its own.
        std::thread burst([&] { flood->socket().sendBurst("{}", c.requests); });
        EXPECT_EQ(freshPageAnswered(port), "");
        if (c.judged) {
            EXPECT_TRUE(judgedWithin(++judgements, seconds(60)));
            EXPECT_EQ(freshPageAnswered(port), "");
        }
        burst.join();
        flood.reset();   // the client leaves
        EXPECT_EQ(freshPageAnswered(port), "");
    }
    EXPECT_EQ(wholeCeremony(1), "");
    ASSERT_TRUE(server_.alive());
    EXPECT_EQ(stop(kStopBound), 0);
    EXPECT_EQ(crashTraces(), "");
}

TEST_F(HostileClients, AFloodingClientIsClosedForPolicyViolationOnceItReads) {
    start();
    auto flood = connect();
    ASSERT_TRUE(flood);
    // Far more replies than the sockets and the unread-reply bound hold; it reads only once it is judged.
    ASSERT_TRUE(flood->socket().sendBurst("{}", 100000));
    ASSERT_TRUE(judgedWithin(1, seconds(60)));
    while (flood->socket().receive()) {
    }
    EXPECT_EQ(flood->socket().closeCode(), 1008);
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(stop(kStopBound), 0);
}

TEST_F(HostileClients, AFlooderWhoseReaderLagsLosesItsConnectionAndNothingElse) {
    start();
    auto flood = connect();
    ASSERT_TRUE(flood);
    bool ended = false;
    std::string whileJudged = "not judged";
    // Requests in bursts of a few TLS records each, some replies read after each: the replies fall ever
    // further behind.
    const auto bound = std::chrono::steady_clock::now() + seconds(60);
    while (!ended && std::chrono::steady_clock::now() < bound) {
        if (!flood->socket().sendBurst("{}", 4000)) ended = true;
        for (int i = 0; i < 40 && !ended; ++i) ended = !flood->socket().receive();
        if (whileJudged == "not judged" && unreadJudgements() > 0) whileJudged = freshPageAnswered(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ended) << "the flooding connection was never closed";
    EXPECT_EQ(whileJudged, "");
    flood.reset();
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(stop(kStopBound), 0);
    EXPECT_EQ(crashTraces(), "");
}

// The library itself closes a connection over a frame it refuses (here text that is not UTF-8); with the
// client's replies still unsent and more of its flood behind that frame.
TEST_F(HostileClients, AFloodWithAFrameTheLibraryRefusesDoesNotStopTheServer) {
    start();
    auto flood = connect();
    ASSERT_TRUE(flood);
    ASSERT_TRUE(flood->socket().sendBurst("{}", 100000));
    ASSERT_TRUE(judgedWithin(1, seconds(60)));
    std::thread burst([&] {
        flood->socket().sendFrame(0x1, "\xff\xfe");
        flood->socket().sendBurst("{}", 20000);
    });
    EXPECT_EQ(freshPageAnswered(port), "");
    burst.join();
    EXPECT_EQ(freshPageAnswered(port), "");
    flood.reset();
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(stop(kStopBound), 0);
}

TEST_F(HostileClients, HoldersOfHugeUnfinishedMessagesLeaveRoomAndAreDroppedInTime) {
    start();
    const std::string huge(16 * 1024 * 1024 - 1, ' ');
    std::vector<std::unique_ptr<PageClient>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(connect());
        ASSERT_TRUE(holders.back());
        // All of the message but its last byte.
        holders.back()->socket().sendTextPrefix(huge, huge.size() - 1);
    }
    EXPECT_EQ(freshPageAnswered(port), "");
    // Unfinished messages have a time limit of seconds; each holder is gone well within this bound.
    for (auto& h : holders) EXPECT_TRUE(h->socket().closedWithin(std::chrono::seconds(90)));
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(stop(kStopBound), 0);
    EXPECT_EQ(crashTraces(), "");
}

TEST_F(HostileClients, FramesNoBrowserSendsAreRefusedAloud) {
    start();
    const uint64_t limit = Server::Limits::kMessageBytes;
    const struct {
        const char* name;
        std::string bytes;
        bool withUpgrade;   // written behind the upgrade request, before the server answered it
        int closeCode;
    } cases[] = {
        {"unmasked text frame", WsClient::frameBytes(0x1, "{}", false), false, 1002},
        {"unmasked ping", WsClient::frameBytes(0x9, "{}", false), false, 1002},
        {"unmasked text frame sent with the upgrade request", WsClient::frameBytes(0x1, "{}", false), true, 1002},
        {"unmasked ping sent with the upgrade request", WsClient::frameBytes(0x9, "{}", false), true, 1002},
        {"binary frame", WsClient::frameBytes(0x2, "{}"), false, 1003},
        // Refused when the header comes, not after the ping time-out of a payload that never does.
        {"a header announcing one byte more than a request may hold", WsClient::frameHeader(limit + 1), false, 1009},
        {"a header announcing 2^62 bytes", WsClient::frameHeader(uint64_t{1} << 62), false, 1009},
        {"a header announcing 2^62 bytes sent with the upgrade request", WsClient::frameHeader(uint64_t{1} << 62),
         true, 1009},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::unique_ptr<WsClient> early;
        std::unique_ptr<PageClient> page;
        WsClient* socket = nullptr;
        // Every read is bounded below the time a judged connection may take to end without its close frame.
        if (c.withUpgrade) {
            early = WsClient::connectSending("127.0.0.1", port, c.bytes, &error, kFreshPageSeconds);
            ASSERT_TRUE(early) << error;
            socket = early.get();
        } else {
            page = PageClient::connect(port, &error, kFreshPageSeconds);
            ASSERT_TRUE(page) << error;
            ASSERT_TRUE(page->socket().sendBytes(c.bytes));
            socket = &page->socket();
        }
        // Not even a greeting for a frame that came with the upgrade request.
        EXPECT_FALSE(socket->receive()) << "a reply to a refused frame";
        EXPECT_EQ(socket->closeCode(), c.closeCode);
    }
    // A request of just the size a request may have is served.
    auto page = connect();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->socket().sendText("{}" + std::string(limit - 2, ' ')));
    EXPECT_EQ(page->next().errCode, "7");
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(stop(kStopBound), 0);
}

// A TLS connection that sends a complete HTTP request without the upgrade, reads what the server answers
// within `limit` and closes: the answer's status line, or what went wrong.
std::string requestWithoutUpgrade(int port, std::chrono::seconds limit) {
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "cannot connect";
    const timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(ctx ? SSL_new(ctx.get()) : nullptr, SSL_free);
    if (!ssl) return "no TLS object";
    SSL_set_fd(ssl.get(), s.fd);
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    if (SSL_connect(ssl.get()) != 1) return "TLS handshake failed";
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
    if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
        return "cannot send";
    std::string answer;
    char buf[4096];
    for (int n; answer.find("\r\n") == std::string::npos && (n = SSL_read(ssl.get(), buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    return answer.empty() ? "no answer" : answer.substr(0, answer.find("\r\n"));
}

// However a client leaves, once the server has answered or judged it and it has gone, its connection costs
// the server nothing: under a tenth of a core over the 3 s after the close (a connection left polling costs
// a whole one). The next page is served.
TEST_F(HostileClients, NoConnectionCostsCpuOnceItsClientHasGone) {
    start();
    const long tick = ::sysconf(_SC_CLK_TCK);
    const struct {
        const char* name;
        std::function<std::string()> visitAndLeave;   // empty when the client was answered as it should be
    } cases[] = {
        {"a request without the upgrade",
         [&] {
             const std::string status = requestWithoutUpgrade(port, seconds(kFreshPageSeconds));
             return status.rfind("HTTP/1.1 400", 0) == 0 ? "" : status;
         }},
        {"an unmasked frame",
         [&] {
             auto page = connect();
             return page && page->socket().sendFrame(0x1, "{}", false) ? "" : "cannot send";
         }},
        {"a binary frame",
         [&] {
             auto page = connect();
             return page && page->socket().sendFrame(0x2, "{}") ? "" : "cannot send";
         }},
        {"an unread flood",
         [&] {
             auto page = connect();
             if (!page || !page->socket().sendBurst("{}", 100000)) return std::string("cannot send");
             return judgedWithin(1, seconds(60)) ? std::string() : std::string("not judged");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.visitAndLeave(), "");
        const long before = server_.cpuTicks();
        std::this_thread::sleep_for(seconds(3));
        EXPECT_LT(server_.cpuTicks() - before, 3 * tick / 10);
        EXPECT_EQ(freshPageAnswered(port), "");
    }
    ASSERT_TRUE(server_.alive());
    EXPECT_EQ(stop(kStopBound), 0);
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
