// The CDUT service as main wires it: the scheduler's daily run ends when the server stops, however long its
// download would take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "server/core/CdutService.h"
#include "tests/server/cdut/FakeUpdateServices.h"

namespace {
using namespace Server;
using namespace std::chrono_literals;

TEST(CdutService, AStopEndsTheDailyRunWhileItsDownloadHangs) {
    char pattern[] = "/tmp/cdut-service-XXXXXX";
    const std::string appData = mkdtemp(pattern);
    ServerTest::FakeUpdateServices services;
    services.settings["QIV_CDUT_URLS"] = "https://a/";
    services.routes["https://a/"] = std::nullopt;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    auto first = std::make_shared<std::atomic<bool>>(true);
    services.duringFetch = [first, &entered, released] {
        if (first->exchange(false)) entered.set_value();
        released.wait_for(120s);
    };
    // The daily wait ends at once; the run's own time never passes: only the stop can end it.
    ServerTest::FixedClock clock(1'800'000'000LL * 10'000'000);
    {
        CdutService service(services, UpdateConfig{"", "cdut.test.example", appData, "KEY"}, "pass",
                            [] { return false; }, [] {}, &clock);
        service.startScheduler();
        ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);
        auto stopped = std::async(std::launch::async, [&service] { service.stop(); });
        // Far below the hanging download's own end.
        EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
        release.set_value();
        stopped.wait();
    }
    // The download the run gave up on ends by itself once released.
    for (int i = 0; i < 6000 && abandonedCallsRunning() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(abandonedCallsRunning(), 0);
    std::filesystem::remove_all(appData);
}

}  // namespace
