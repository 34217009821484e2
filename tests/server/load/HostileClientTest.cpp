// One local client that misbehaves on purpose does not take the server from the other pages: one that never
// reads its replies, a few that hold huge unfinished messages, and frames no browser sends. Each test ends
// with SIGINT, which stops the server within a few seconds whatever such a client left behind.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/load/CeremonyServer.h"
#include "tests/support/ceremony/RegistryValues.h"

namespace loadtest {
namespace {

using TestSupport::WsClient;
using std::chrono::seconds;

// The stop of a server that serves as it should takes well under this, sanitizers included.
constexpr seconds kStopBound{5};

// A fresh page is greeted and has a request of an ordinary size answered ("{}" padded to 64 KiB: ERROR 7,
// no known member). The bound on each read is generous: a server that serves at all answers in far less.
std::string freshPageAnswered(int port) {
    std::string error;
    auto page = PageClient::connect(port, &error, 10);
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
    const struct {
        const char* name;
        int opcode;
        bool masked;
        bool withUpgrade;   // written behind the upgrade request, before the server answered it
        int closeCode;
    } cases[] = {
        {"unmasked text frame", 0x1, false, false, 1002},
        {"unmasked ping", 0x9, false, false, 1002},
        {"unmasked text frame sent with the upgrade request", 0x1, false, true, 1002},
        {"unmasked ping sent with the upgrade request", 0x9, false, true, 1002},
        {"binary frame", 0x2, true, false, 1003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WsClient> early;
        std::unique_ptr<PageClient> page;
        WsClient* socket = nullptr;
        if (c.withUpgrade) {
            std::string error;
            early = WsClient::connectSending("127.0.0.1", port, WsClient::frameBytes(c.opcode, "{}", c.masked),
                                             &error);
            ASSERT_TRUE(early) << error;
            socket = early.get();
        } else {
            page = connect();
            ASSERT_TRUE(page);
            ASSERT_TRUE(page->socket().sendFrame(c.opcode, "{}", c.masked));
            socket = &page->socket();
        }
        // Not even a greeting for a frame that came with the upgrade request.
        EXPECT_FALSE(socket->receive()) << "a reply to a refused frame";
        EXPECT_EQ(socket->closeCode(), c.closeCode);
    }
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(stop(kStopBound), 0);
}

}  // namespace
}  // namespace loadtest
