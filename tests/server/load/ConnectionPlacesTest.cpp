// A request buys no place among the connections: past the cap the connection quiet the longest gives way,
// whatever it has sent, unless a ceremony is in progress on it; a fresh page gets in.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/core/ServerLimits.h"
#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

namespace Limits = Server::Limits;
using std::chrono::seconds;

// What a page that only asks sends: answered with ERROR 7 (no known member).
bool askOnce(PageClient& page) { return page.socket().sendText("{}") && page.next().errCode == "7"; }

class ConnectionPlaces : public CeremonyServer {
protected:
    // `n` pages, greeted and each answered once, quietest first.
    std::vector<std::unique_ptr<PageClient>> holdersThatAskedOnce(int n) {
        std::vector<std::unique_ptr<PageClient>> holders;
        for (int i = 0; i < n; ++i) {
            std::string error;
            holders.push_back(PageClient::connect(port, &error));
            if (!holders.back() || !askOnce(*holders.back())) {
                ADD_FAILURE() << "holder " << i << ": " << error;
                break;
            }
        }
        return holders;
    }
    // A fresh page is greeted and its "{}" answered, each step within kFreshPageSeconds.
    std::string freshPageServed() {
        std::string error;
        auto page = PageClient::connect(port, &error, kFreshPageSeconds);
        if (!page) return "connect: " + error;
        return askOnce(*page) ? "" : "no answer to {}";
    }
};

TEST_F(ConnectionPlaces, HoldersThatAskedOnceMakeWayForAFreshPageQuietestFirst) {
    start();
    const struct {
        const char* name;
        int holders;
        bool quietestKept;
    } cases[] = {
        {"just below the cap", Limits::kConnections - 1, true},
        {"at the cap", Limits::kConnections, false},
        {"far past it", 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holders = holdersThatAskedOnce(c.holders);
        ASSERT_EQ(static_cast<int>(holders.size()), c.holders);
        EXPECT_EQ(freshPageServed(), "");
        EXPECT_EQ(holders.front()->socket().closedWithin(seconds(c.quietestKept ? 1 : 10)), !c.quietestKept);
        // The one that asked last is kept.
        EXPECT_TRUE(askOnce(*holders.back()));
        holders.clear();
        // The server lets go of them before the next case fills the places again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

TEST_F(ConnectionPlaces, HoldersThatAskEverySecondMakeWayForAFreshPage) {
    start();
    auto holders = holdersThatAskedOnce(300);
    ASSERT_EQ(holders.size(), 300u);
    std::atomic<bool> done{false};
    std::thread asking([&] {
        while (!done) {
            const auto next = std::chrono::steady_clock::now() + seconds(1);
            // Those that made way fail at once; the others are answered.
            for (auto& h : holders)
                if (!done) askOnce(*h);
            std::this_thread::sleep_until(next);
        }
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(freshPageServed(), "") << "page " << i;
    done = true;
    asking.join();
    holders.clear();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

// A page whose user takes a while keeps its place while hundreds of others press in, at both waits of a
// ceremony, and signs; once its ceremony's session has timed out it is over and the page gives way like any.
TEST_F(ConnectionPlaces, APageMidCeremonyKeepsItsPlaceUntilItsSessionTimesOut) {
    const struct {
        const char* name;
        const char* sessionSeconds;   // "ClientSessionTimeout"
        seconds pause;                // the user's wait after the certificate list
        bool kept;
    } cases[] = {
        // A session far longer than pressing in takes on a busy machine, so the test shows the rule only.
        {"within its session", "600", seconds(0), true},
        {"past its session", "1", seconds(3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern",
                                                           "ClientSessionTimeout", c.sessionSeconds));
        start();
        auto page = connect();
        ASSERT_TRUE(page);
        Ledrane::Ceremony product(serverKey(), {});
        ASSERT_EQ(page->sendParams(product.approvalXml(1)).type, "CERT_LIST");
        std::this_thread::sleep_for(c.pause);
        auto holders = holdersThatAskedOnce(300);
        if (!c.kept) {
            EXPECT_TRUE(page->socket().closedWithin(seconds(10)));
        } else {
            Reply last;
            const std::vector<std::string> requests = page->choose(pki().user.cert.get(), 1, last);
            ASSERT_EQ(requests.size(), 1u) << last.type << " " << last.errMessage;
            // Waiting for the server product's answer, the page is the quietest of all.
            holders.clear();
            holders = holdersThatAskedOnce(300);
            const Reply signedReply = page->sendHashTokens(product.answer(requests));
            ASSERT_EQ(signedReply.type, "SIGNED_TOKEN") << signedReply.errMessage;
            EXPECT_EQ(product.checkSignedToken(signedReply.signedToken,
                                               testsupport::pki::certDer(pki().user.cert.get())),
                      "");
        }
        holders.clear();
        page.reset();
        EXPECT_EQ(stop(), 0);
        EXPECT_EQ(crashTraces(), "");
    }
}

}  // namespace
}  // namespace loadtest
