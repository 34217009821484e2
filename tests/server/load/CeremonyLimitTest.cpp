// The server's ceremony limit under load: 250 whole ceremonies in a row on one run, each final token checked
// by the stand-in server product; the server ends by itself after the last and serves again when started anew.
#include <signal.h>

#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

constexpr int kCeremonyLimit = 250;

TEST_F(CeremonyServer, TwoHundredFiftyCeremoniesThenTheServerEndsAndANewStartServesAgain) {
    start();
    // Pages of a few ceremonies each, as a signing page that stays open would.
    std::unique_ptr<PageClient> page;
    for (int i = 0; i < kCeremonyLimit - 1; ++i) {
        if (i % 10 == 0) page = connect();
        ASSERT_TRUE(page) << "ceremony " << i + 1;
        Ledrane::Ceremony product(serverKey(), {});
        ASSERT_EQ(testsupport::ceremony::runCeremony(*page, product, pki().user.cert.get(), 1 + i % 3), "")
            << "ceremony " << i + 1;
    }
    page.reset();
    EXPECT_TRUE(server_.alive());

    // The last permitted ceremony gets its token, then the page is told the server goes away.
    auto last = connect();
    ASSERT_TRUE(last);
    Ledrane::Ceremony product(serverKey(), {});
    ASSERT_EQ(testsupport::ceremony::runCeremony(*last, product, pki().user.cert.get(), 2), "");
    EXPECT_EQ(last->next().type, "none");
    EXPECT_EQ(last->socket().closeCode(), 1001);
    EXPECT_EQ(server_.waitForExit(std::chrono::seconds(120)), 0);
    EXPECT_EQ(crashTraces(), "");

    start();
    EXPECT_EQ(wholeCeremony(3), "");
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
