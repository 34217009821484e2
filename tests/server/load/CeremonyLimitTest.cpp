// The server's ceremony limit under load: 250 whole ceremonies on one run, each final token checked by the
// stand-in server product; the server ends by itself after the last and serves again when started anew.
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

constexpr int kCeremonyLimit = 250;
constexpr int kPages = 4;                 // pages signing at the same time
constexpr int kCeremoniesPerPage = 10;    // then the page is closed and another opened

TEST_F(CeremonyServer, TwoHundredFiftyCeremoniesThenTheServerEndsAndANewStartServesAgain) {
    start();
    // All but the last, from a few pages at once.
    std::atomic<int> next{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p)
        pages.emplace_back([&] {
            std::unique_ptr<PageClient> page;
            int onThisPage = 0;
            for (int i = next++; i < kCeremonyLimit - 1; i = next++) {
                std::string error;
                if (!page || onThisPage++ == kCeremoniesPerPage) {
                    page = PageClient::connect(port, &error);
                    onThisPage = 1;
                }
                if (page) {
                    Ledrane::Ceremony product(serverKey(), {});
                    error = testsupport::ceremony::runCeremony(*page, product, pki().user.cert.get(), i % 10 ? 1 : 3);
                }
                if (!error.empty()) {
                    std::lock_guard lock(failuresMutex);
                    failures.push_back("ceremony " + std::to_string(i + 1) + ": " + error);
                    return;
                }
            }
        });
    for (auto& t : pages) t.join();
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_TRUE(server_.alive());

    // The last permitted ceremony gets its token, then the page is told the server goes away.
    auto last = connect();
    ASSERT_TRUE(last);
    Ledrane::Ceremony product(serverKey(), {});
    ASSERT_EQ(testsupport::ceremony::runCeremony(*last, product, pki().user.cert.get(), 2), "");
    EXPECT_EQ(last->next().type, "none");
    EXPECT_EQ(last->socket().closeCode(), 1001);
    const int ended = server_.waitForExit(std::chrono::seconds(120));
    EXPECT_EQ(ended, 0) << (ended == testsupport::server::ServerProcess::kTimedOut ? server_.threadStates() : "");
    EXPECT_EQ(crashTraces(), "");

    start();
    EXPECT_EQ(wholeCeremony(3), "");
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
