/*
 * Reads process and thread figures through Linux /proc and scheduler calls, and prints results as
 * tab-separated rows on standard output. A benchmark collects one value per repetition, reduces
 * them with `median` or `ratioOf`, and hands `row` the formatted text together with the number
 * that decides the verdict. A CPU binding is held by the kernel and not here, so it lasts until
 * another call replaces it.
 */
#include "bench/support/BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace bench {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order is kept. An even count averages the two middle values:
// {1, 2, 4, 9} gives (2 + 4) / 2 = 3. An empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Ratio ratioOf(const std::vector<double>& perRepetition) {
    // `minmax_element` returns the end iterator for an empty list, which must not be dereferenced.
    if (perRepetition.empty()) return Ratio(0);
    const auto [lo, hi] = std::minmax_element(perRepetition.begin(), perRepetition.end());
    return Ratio(median(perRepetition), *lo, *hi, true);
}

long residentBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The kernel writes this figure in kB; `atol` skips the padding and stops at the unit, so 2048
    // kB becomes 2048 * 1024 = 2097152 bytes.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
    return 0;
}

double cpuSeconds(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return -1;
    double total = 0;
    for (const auto& task : tasks) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        // The first field is the thread's time on a CPU in nanoseconds. A thread that ends between
        // the listing and this read adds nothing.
        if (in >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

// Blocked time does not count on this clock, so wall time less this figure is the time the thread
// was not running.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int serverCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return -1;
    // Searched from the top: with CPUs 0 to 3 allowed the answer is 3.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return -1;
}

bool bindProcess(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (cpu < 0 || c == cpu) CPU_SET(c, &set);
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return false;
    bool ok = true;
    // Linux keeps affinity per thread, so each entry, named by its thread id, needs a call of its
    // own.
    for (const auto& task : tasks)
        ok &= sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set) == 0;
    return ok;
}

bool bindThread(int cpu, int except) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) {
        CPU_SET(cpu, &set);
    } else {
        // The kernel drops the CPUs the thread may not use, so setting every bit is enough.
        for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
        if (except >= 0) CPU_CLR(except, &set);
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
    return text;
}

std::string megabytes(long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

namespace {
std::string ratioText(const std::optional<Ratio>& ratio) {
    if (!ratio) return "-";
    char text[64];
    if (ratio->ranged)
        std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", ratio->median, ratio->lowest, ratio->highest);
    else
        std::snprintf(text, sizeof text, "%.2fx", ratio->median);
    return text;
}
}  // namespace

void row(const std::string& benchmark, const std::string& figure, const std::string& floor,
         std::optional<Ratio> ratio, const std::optional<Goal>& goal, std::optional<double> compared,
         const std::optional<CountedFloor>& counted) {
    const std::string ratioShown = ratioText(ratio);
    const std::string countedRatio = counted ? ratioText(counted->ratio) : "-";
    const char* verdict = "-";
    // Lower is better, and a figure exactly at the limit is met.
    if (goal && compared) verdict = *compared <= goal->limit ? "met" : "MISSED";
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", benchmark.c_str(), figure.c_str(),
                floor.empty() ? "-" : floor.c_str(), ratioShown.c_str(), counted ? counted->text.c_str() : "-",
                countedRatio.c_str(),
                goal ? goal->text.c_str() : "-", verdict);
    std::fflush(stdout);
}

// The reason may run over several lines, so it goes to standard error, while the row keeps the
// same nine columns as `row`.
void failedRow(const std::string& benchmark, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", benchmark.c_str(), why.c_str());
    std::printf("ROW\t%s\tfailed\t-\t-\t-\t-\t-\tFAILED\n", benchmark.c_str());
    std::fflush(stdout);
}

}  // namespace bench
