// A whole ceremony over wss on loopback against the real executable, revocation data cached (after one
// warm-up ceremony), at 1, 10 and 100 approvals, each against its crypto floor measured here; then 50 pages
// at once, each doing a ceremony, against one alone.
//   ceremony_bench [repetitions=5]
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/BenchReport.h"
#include "bench/support/CeremonyServer.h"
#include "bench/support/CryptoFloor.h"

namespace {

using namespace bench;

constexpr int kConcurrent = 50;
constexpr long kMemoryGoalBytes = 20L * 1024 * 1024;

struct Level {
    int approvals;
    std::optional<Goal> goal;
};

bool ceremonyAgainstFloor(CeremonyServer& server, CryptoFloor& floor, const Level& level, int repetitions) {
    std::vector<double> figures, floors;
    for (int i = 0; i < repetitions; ++i) {
        const CeremonyTiming t = server.timedCeremony(level.approvals);
        if (!t.error.empty()) {
            failedRow("ceremony, " + std::to_string(level.approvals) + " approvals", t.error);
            return false;
        }
        figures.push_back(t.seconds);
        const double f = floor.seconds(ceremonyOperations(level.approvals));
        if (f < 0) {
            failedRow("ceremony, " + std::to_string(level.approvals) + " approvals", "the crypto floor failed");
            return false;
        }
        floors.push_back(f);
    }
    const double figure = median(figures), base = median(floors);
    row("ceremony, " + std::to_string(level.approvals) + (level.approvals == 1 ? " approval" : " approvals"),
        milliseconds(figure), milliseconds(base), figure / base, level.goal, figure / base);
    return true;
}

void concurrentCeremonies(CeremonyServer& server, int repetitions) {
    std::vector<double> alone;
    for (int i = 0; i < repetitions; ++i) {
        const CeremonyTiming t = server.wholeCeremony(1);
        if (!t.error.empty()) return failedRow("50 ceremonies at once", t.error);
        alone.push_back(t.seconds);
    }
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> failed{0};
    std::string firstError;
    std::vector<std::thread> pages;
    for (int i = 0; i < kConcurrent; ++i)
        pages.emplace_back([&] {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return go; });
            }
            const CeremonyTiming t = server.wholeCeremony(1);
            if (!t.error.empty()) {
                std::lock_guard lock(m);
                if (failed++ == 0) firstError = t.error;
            }
        });
    const auto start = Clock::now();
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    for (auto& t : pages) t.join();
    const double wall = secondsSince(start);
    if (failed) std::fprintf(stderr, "50 ceremonies at once: %d failed, the first: %s\n", failed.load(), firstError.c_str());
    const double each = wall / kConcurrent, single = median(alone);
    row("50 ceremonies at once, time per ceremony",
        milliseconds(each) + " (" + std::to_string(kConcurrent - failed) + "/" + std::to_string(kConcurrent) + " ok)",
        milliseconds(single) + " alone", each / single, Goal{"all succeed", 0}, static_cast<double>(failed));
    const long rss = residentBytes(server.pid());
    row("server memory after 50 ceremonies", megabytes(rss), "", std::nullopt, Goal{"< 20 MB", kMemoryGoalBytes - 1.0},
        static_cast<double>(rss));
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    CeremonyServer server;
    if (const std::string error = server.start(); !error.empty()) {
        failedRow("ceremony", error);
        return 1;
    }
    // Warm-up: the server fetches and caches the revocation data here.
    if (const CeremonyTiming t = server.timedCeremony(1); !t.error.empty()) {
        failedRow("ceremony warm-up", t.error + "\n" + server.log().substr(0, 4000));
        return 1;
    }
    CryptoFloor floor(testsupport::ceremony::ceremonyPki(), testsupport::ceremony::serverProductKey().key());
    const Level levels[] = {{1, Goal{"<= 3x floor", 3.0}}, {10, std::nullopt}, {100, Goal{"<= 1.5x floor", 1.5}}};
    bool ok = true;
    for (const Level& level : levels) ok &= ceremonyAgainstFloor(server, floor, level, repetitions);
    concurrentCeremonies(server, repetitions);
    server.stop();
    return ok ? 0 : 1;
}
