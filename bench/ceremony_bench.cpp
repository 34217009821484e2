// A whole ceremony over wss on loopback against the real executable, revocation data cached (after one
// warm-up ceremony), at 1, 10 and 100 approvals: the page's wait for the server (its wall time less its own
// CPU time) against the crypto floor measured here right before or after it (and against the product's own
// operation count done the same way), and against the server's CPU time for it; each row gives the median of the per-repetition ratios, lowest and highest beside;
// then 50 pages at once, each doing a ceremony: the time per ceremony (throughput) against one alone, and
// the slowest and the median page's own wait.
//   ceremony_bench [repetitions=5] [approvals: only that level, no concurrent run; for profiling]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/BenchReport.h"
#include "bench/support/CeremonyServer.h"
#include "bench/support/CryptoFloor.h"
#include "platform/base/KeptFiles.h"

namespace {

using namespace bench;

constexpr int kConcurrent = 50;
constexpr long kMemoryGoalBytes = 20L * 1024 * 1024;

constexpr double kWallToCpuGoal = 1.3;
constexpr double kConcurrentGoal = 1.5;

struct Level {
    int approvals;
    Goal goal;
};

// One repetition: the product's ceremony and its floor back to back, so that a slow spell of the host falls
// on both; which goes first alternates between repetitions.
struct Repetition {
    double seconds = 0, waited = 0, cpu = 0, floor = 0, counted = 0;
    std::string error;
};

// The floor runs on the server's CPU (see `serverCpu`), the page on the others.
double floorSeconds(CryptoFloor& floor, const CeremonyOperations& ops, int cpu) {
    if (cpu >= 0) bindThread(cpu);
    const double seconds = floor.seconds(ops);
    if (cpu >= 0) bindThread(-1, cpu);
    return seconds;
}

Repetition repetition(CeremonyServer& server, CryptoFloor& floor, int approvals, bool floorFirst, int cpu) {
    const int blocks = floor.blocksPerSignature();
    Repetition r;
    if (floorFirst) r.floor = floorSeconds(floor, protocolOperations(approvals, blocks), cpu);
    const double cpuBefore = cpuSeconds(server.pid());
    const CeremonyTiming t = server.timedCeremony(approvals);
    const double cpuAfter = cpuSeconds(server.pid());
    if (!floorFirst) r.floor = floorSeconds(floor, protocolOperations(approvals, blocks), cpu);
    r.counted = floorSeconds(floor, productOperations(approvals, blocks), cpu);
    r.seconds = t.seconds;
    r.waited = t.waited();
    r.cpu = cpuAfter - cpuBefore;
    if (!t.error.empty())
        r.error = t.error;
    else if (r.floor < 0 || r.counted < 0 || cpuBefore < 0 || r.cpu <= 0)
        r.error = "the crypto floor or the server's CPU time could not be measured";
    return r;
}

bool ceremonyAgainstFloor(CeremonyServer& server, CryptoFloor& floor, const Level& level, int repetitions, int floorCpu) {
    const std::string name =
        "ceremony, " + std::to_string(level.approvals) + (level.approvals == 1 ? " approval" : " approvals");
    std::vector<double> walls, figures, floors, counted, cpu, ratios, countedRatios, waits;
    for (int i = 0; i < repetitions; ++i) {
        const Repetition r = repetition(server, floor, level.approvals, i % 2 == 1, floorCpu);
        if (!r.error.empty()) {
            failedRow(name, r.error);
            return false;
        }
        // The page's own work (the stand-in's TLS, WebSocket and JSON) is no part of the product, as the
        // client's end of the floor's handshake is no part of the floor: both sides count the time the client
        // waits for the server's end.
        walls.push_back(r.seconds);
        figures.push_back(r.waited);
        floors.push_back(r.floor);
        counted.push_back(r.counted);
        cpu.push_back(r.cpu);
        ratios.push_back(r.waited / r.floor);
        countedRatios.push_back(r.waited / r.counted);
        // The page's wait against the server's CPU time: what is left is the server waiting.
        waits.push_back(r.waited / r.cpu);
    }
    const Ratio ratio = ratioOf(ratios), wait = ratioOf(waits);
    const std::string figure = milliseconds(median(figures)) + " (" + milliseconds(median(walls)) + " wall)";
    row(name, figure, milliseconds(median(floors)), ratio, level.goal, ratio.median,
        CountedFloor{milliseconds(median(counted)), ratioOf(countedRatios)});
    row(name + ", wall against server CPU", figure, milliseconds(median(cpu)) + " CPU", wait,
        Goal{"<= 1.3x CPU", kWallToCpuGoal}, wait.median);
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
    std::vector<double> waits;   // each page's own time, from the start to its verified token
    std::vector<std::thread> pages;
    for (int i = 0; i < kConcurrent; ++i)
        pages.emplace_back([&] {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return go; });
            }
            const CeremonyTiming t = server.wholeCeremony(1);
            std::lock_guard lock(m);
            if (!t.error.empty()) {
                if (failed++ == 0) firstError = t.error;
            } else {
                waits.push_back(t.seconds);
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
        milliseconds(single) + " alone", each / single, Goal{"all succeed, <= 1.5x alone", kConcurrentGoal},
        failed ? 1e9 : each / single);
    // The throughput above says nothing of how long one page waited: the slowest page's whole ceremony, and
    // the median page's, against one alone.
    if (!waits.empty()) {
        const double slowest = *std::max_element(waits.begin(), waits.end());
        row("50 ceremonies at once, the slowest page's wait", milliseconds(slowest),
            milliseconds(single) + " alone", slowest / single, std::nullopt, std::nullopt);
        row("50 ceremonies at once, the median page's wait", milliseconds(median(waits)),
            milliseconds(single) + " alone", median(waits) / single, std::nullopt, std::nullopt);
    }
    // Idle: the server sees the closes and gives memory back within a second of the last one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long rss = residentBytes(server.pid());
    row("server memory after 50 ceremonies", megabytes(rss), "", std::nullopt, Goal{"< 20 MB", kMemoryGoalBytes - 1.0},
        static_cast<double>(rss));
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    CeremonyServer server;
    if (const std::string error = server.start(); !error.empty()) {
        failedRow("ceremony", error);
        return 1;
    }
    // A user's stores and registry were written long before a page asks; the server keeps their parsed form
    // only once they are older than its settle window, so the machine's fresh files are left to age first.
    std::this_thread::sleep_for(std::chrono::milliseconds(platform::kDefaultSettleMillis + 500));
    // Warm-up: the server fetches and caches the revocation data here.
    if (const CeremonyTiming t = server.timedCeremony(1); !t.error.empty()) {
        failedRow("ceremony warm-up", t.error + "\n" + server.log().substr(0, 4000));
        return 1;
    }
    CryptoFloor floor(testsupport::ceremony::ceremonyPki(), testsupport::ceremony::serverProductKey().key());
    const Level levels[] = {
        {1, Goal{"<= 1.7x floor", 1.7}}, {10, Goal{"<= 1.7x floor", 1.7}}, {100, Goal{"<= 1.3x floor", 1.3}}};
    int cpu = serverCpu();
    if (cpu >= 0 && (!bindProcess(server.pid(), cpu) || !bindThread(-1, cpu))) cpu = -1;
    bool ok = true;
    for (const Level& level : levels)
        if (only == 0 || level.approvals == only) ok &= ceremonyAgainstFloor(server, floor, level, repetitions, cpu);
    // Many pages at once use every CPU again.
    if (cpu >= 0) {
        bindProcess(server.pid(), -1);
        bindThread(-1);
    }
    if (only == 0) concurrentCeremonies(server, repetitions);
    server.stop();
    return ok ? 0 : 1;
}
