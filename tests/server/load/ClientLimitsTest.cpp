// What a hostile local program holds is bounded, and when a shared limit is full the one that has held the
// longest gives way, not the newcomer: connections, unfinished input and unread replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "server/core/ServerLimits.h"
#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

namespace Limits = Server::Limits;
using TestSupport::WsClient;

// A plain TCP connection that sends nothing and reads nothing.
class IdleSocket {
public:
    explicit IdleSocket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~IdleSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    IdleSocket(const IdleSocket&) = delete;
    IdleSocket& operator=(const IdleSocket&) = delete;
    bool connected() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The soft descriptor limit of this process for the life of the object.
class SoftDescriptorLimit {
public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit r = saved_;
        r.rlim_cur = std::min(soft, r.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A fresh page is greeted and its "params" of about 4 KB answered with anything but "busy" (ERROR 10).
std::string freshPageParamsAnswered(int port) {
    std::string error;
    auto page = PageClient::connect(port, &error, kFreshPageSeconds);
    if (!page) return "connect: " + error;
    if (!page->socket().sendText(R"({"params":{"note":")" + std::string(4000, 'p') + R"("}})")) return "cannot send";
    const Reply r = page->next();
    if (r.type == "none") return "no reply";
    return r.errCode == "10" ? "busy: " + r.errMessage : "";
}

TEST_F(CeremonyServer, ThousandsOfIdleConnectionsUnderASoftLimitOf1024NeitherSpinNorKeepAPageOut) {
    constexpr int kIdle = 1100;
    // The program holding the idle connections needs more descriptors than they are.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < kIdle + 200) GTEST_SKIP() << "the hard descriptor limit is " << own.rlim_max;
    SoftDescriptorLimit raised(own.rlim_max);
    // The level tools/run.sh sets: errors and notices.
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, "Meridane Halvern\\Loganddetails",
                                                       "LogLevel", "5"));
    {
        // The server starts with the soft limit a shell or a user unit hands down.
        SoftDescriptorLimit inherited(1024);
        start();
    }
    const size_t linesAtStart = lineCount(machine.log());

    std::vector<std::unique_ptr<IdleSocket>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<IdleSocket>(port));
        ASSERT_TRUE(idle.back()->connected()) << "idle connection " << i;
    }
    EXPECT_EQ(freshPageParamsAnswered(port), "");

    // Held open, the idle connections cost the server next to nothing: no loop on a failed accept. (The
    // first second lets the server give its memory back after the page left, which it does once.)
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long ticksBefore = server_.cpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long ticks = server_.cpuTicks() - ticksBefore;
    EXPECT_LT(ticks, ::sysconf(_SC_CLK_TCK) / 2) << "CPU ticks in 2 s of 1100 idle connections";
    EXPECT_EQ(freshPageParamsAnswered(port), "");
    EXPECT_EQ(wholeCeremony(1), "");

    // A few lines at most: the two fresh pages and the ceremony come and go; the idle ones are not logged.
    EXPECT_LE(lineCount(machine.log()) - linesAtStart, 12u) << machine.log().substr(0, 4000);
    idle.clear();
    ASSERT_TRUE(server_.alive());
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

TEST_F(CeremonyServer, PastTheConnectionCapTheQuietestPageMakesWayAndACeremonyGoesOn) {
    // The page at work is the quietest of all; its ceremony keeps its place for its session, here far longer
    // than opening the pages takes on a busy machine.
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern",
                                                       "ClientSessionTimeout", "600"));
    start();
    std::string error;
    auto working = PageClient::connect(port, &error);
    ASSERT_TRUE(working) << error;
    Ledrane::Ceremony product(serverKey(), {});
    // The page at work has sent its parameters and waits for its user to choose a certificate.
    ASSERT_EQ(working->sendParams(product.approvalXml(1)).type, "CERT_LIST");

    std::vector<std::unique_ptr<PageClient>> greeted;
    auto openGreeted = [&](int n) {
        for (int i = 0; i < n; ++i) {
            greeted.push_back(PageClient::connect(port, &error));
            ASSERT_TRUE(greeted.back()) << "page " << greeted.size() << ": " << error;
        }
    };
    // Just below the cap (the working page counts): nobody makes way.
    openGreeted(Limits::kConnections - 2);
    EXPECT_FALSE(greeted.front()->socket().closedWithin(std::chrono::seconds(1)));
    // At the cap, the next newcomer makes the quietest greeted page go; far past it, the quietest in turn.
    openGreeted(2);
    EXPECT_TRUE(greeted.front()->socket().closedWithin(std::chrono::seconds(10)));
    EXPECT_FALSE(greeted[1]->socket().closedWithin(std::chrono::seconds(1)));
    openGreeted(Limits::kConnections);
    EXPECT_TRUE(greeted[Limits::kConnections / 2]->socket().closedWithin(std::chrono::seconds(10)));

    // The newest page and the page at work are served.
    EXPECT_EQ(greeted.back()->socket().sendText("{}") ? greeted.back()->next().errCode : "no send", "7");
    Reply last;
    const std::vector<std::string> requests = working->choose(pki().user.cert.get(), 1, last);
    ASSERT_EQ(requests.size(), 1u) << last.type << " " << last.errMessage;
    const Reply signedReply = working->sendHashTokens(product.answer(requests));
    ASSERT_EQ(signedReply.type, "SIGNED_TOKEN") << signedReply.errMessage;
    EXPECT_EQ(product.checkSignedToken(signedReply.signedToken, testsupport::pki::certDer(pki().user.cert.get())), "");
    greeted.clear();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

// Clients each holding an unfinished message of 1 MiB - 1 KiB: below the input budget they all keep it; past
// it the ones that have held the longest are dropped, and a fresh page's ordinary request is answered.
TEST_F(CeremonyServer, HoldersOfMessagesJustUnder1MiBGiveWayOldestFirstAndAFreshPageIsAnswered) {
    start();
    const std::string message(Limits::kMiB, ' ');
    const size_t held = Limits::kMiB - Limits::kKiB;
    const size_t fitting = Limits::kInputBudgetBytes / held - 2;   // room left for the fresh page's 4 KB
    const struct {
        const char* name;
        size_t holders;
        bool oldestDropped;
    } cases[] = {
        {"below the budget", fitting, false},
        {"just past it", fitting + 4, true},
        {"far past it", 2 * fitting, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<WsClient>> holders;
        for (size_t i = 0; i < c.holders; ++i) {
            std::string error;
            holders.push_back(WsClient::connect("127.0.0.1", port, &error));
            ASSERT_TRUE(holders.back()) << error;
            ASSERT_TRUE(holders.back()->receive());   // VERSION
        }
        // Held from here on, oldest first, all well within the time limit of an unfinished message.
        for (auto& h : holders) ASSERT_TRUE(h->sendTextPrefix(message, held));
        EXPECT_EQ(freshPageParamsAnswered(port), "");
        EXPECT_EQ(holders.front()->closedWithin(std::chrono::seconds(c.oldestDropped ? 10 : 1)), c.oldestDropped);
        // The newest holder is kept (until its message's own time limit).
        EXPECT_FALSE(holders.back()->closedWithin(std::chrono::seconds(1)));
        holders.clear();
        // The server lets go of them before the next case starts holding (were they still there, they would
        // only be the first to give way).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

// One request each, whose reply is far larger than what the socket takes: what the clients leave unread is
// never checked against their own bound (they send nothing more), but it shares one budget, and the client
// that has left replies unread the longest goes first.
TEST_F(CeremonyServer, UnreadRepliesShareOneBudgetAndTheLongestUnreadGoesFirst) {
    start();
    // Each backslash of the issuer comes back as six characters in the INFO reply.
    const size_t issuerChars = 2 * Limits::kMiB;
    std::string request = R"({"certName":{"issuer":")";
    for (size_t i = 0; i < issuerChars; ++i) request += "\\\\";
    request += R"(","sn":"01"}})";
    const struct {
        const char* name;
        int readers;
        bool firstClosed;
    } cases[] = {
        {"one reply under the budget", 1, false},
        {"far past the budget", 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<PageClient>> nonReaders;
        for (int i = 0; i < c.readers; ++i) {
            nonReaders.push_back(connect());
            ASSERT_TRUE(nonReaders.back());
            ASSERT_TRUE(nonReaders.back()->socket().sendText(request));
            // Its reply is made before the next client asks.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_EQ(nonReaders.front()->socket().closedWithin(std::chrono::seconds(c.firstClosed ? 10 : 1)),
                  c.firstClosed);
        EXPECT_EQ(freshPageParamsAnswered(port), "");
        EXPECT_EQ(wholeCeremony(1), "");
        nonReaders.clear();
    }
    ASSERT_TRUE(server_.alive());
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
