// One local client that misbehaves on purpose does not take the server from the other pages: one that never
// reads its replies, a few that hold huge unfinished messages, and frames no browser sends.
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

using TestSupport::WsClient;

// A fresh page is greeted and has a request of an ordinary size answered ("{}" padded to 64 KiB: ERROR 7,
// no known member).
std::string freshPageAnswered(int port) {
    std::string error;
    auto page = PageClient::connect(port, &error);
    if (!page) return "connect: " + error;
    if (!page->socket().sendText("{}" + std::string(64 * 1024, ' '))) return "cannot send";
    const Reply r = page->next();
    return r.type == "ERROR" && r.errCode == "7" ? "" : "reply " + r.type + " " + r.errCode;
}

TEST_F(CeremonyServer, AClientThatNeverReadsItsRepliesDoesNotStopTheServer) {
    start();
    auto flood = connect();
    ASSERT_TRUE(flood);
    // The burst may stall once the server stops reading: it is sent from a thread of its own.
    std::thread burst([&] { flood->socket().sendBurst("{}", 30000); });
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(wholeCeremony(1), "");
    ASSERT_TRUE(server_.alive());
    EXPECT_EQ(stop(), 0);
    burst.join();
    EXPECT_EQ(crashTraces(), "");
}

TEST_F(CeremonyServer, HoldersOfHugeUnfinishedMessagesLeaveRoomAndAreDroppedInTime) {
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
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

TEST_F(CeremonyServer, FramesNoBrowserSendsAreRefusedAloud) {
    start();
    const struct {
        const char* name;
        int opcode;
        bool masked;
        int closeCode;
    } cases[] = {
        {"unmasked text frame", 0x1, false, 1002},
        {"binary frame", 0x2, true, 1003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = connect();
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->socket().sendFrame(c.opcode, "{}", c.masked));
        EXPECT_FALSE(page->socket().receive()) << "a reply to a refused frame";
        EXPECT_EQ(page->socket().closeCode(), c.closeCode);
    }
    EXPECT_EQ(freshPageAnswered(port), "");
    EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace loadtest
