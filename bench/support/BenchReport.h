#pragma once
// What every benchmark program shares: clocks, medians, the server's resident memory, and the rows that
// tools/bench.sh gathers into one table.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
double median(std::vector<double> values);
// VmRSS of a process in bytes; 0 when it cannot be read.
long residentBytes(pid_t pid);
// CPU seconds a process has run, all its threads together (the scheduler's nanosecond count); negative
// when it cannot be read.
double cpuSeconds(pid_t pid);
// CPU seconds the calling thread has run.
double threadCpuSeconds();

// On a virtual machine one CPU may run a good deal slower than another for a while: the server and the
// crypto floor are measured on the same CPU, the page elsewhere. `serverCpu` is the last CPU this process
// may use, or -1 when it may use only one.
int serverCpu();
// Binds every thread of `pid` (and those it starts later) to `cpu`, or to every CPU when `cpu` is negative;
// false when that fails.
bool bindProcess(pid_t pid, int cpu);
// Binds the calling thread to `cpu` alone, or when `cpu` is negative to every CPU but `except`.
bool bindThread(int cpu, int except = -1);

std::string milliseconds(double seconds);
std::string megabytes(long bytes);

// A goal the figure is held to: the ratio (or the figure when there is no floor) at most `limit`.
struct Goal {
    std::string text;
    double limit;
};

// A ratio taken in each repetition: its median, and the lowest and the highest beside it. A plain number is
// one ratio with no spread to show.
struct Ratio {
    Ratio(double value) : median(value), lowest(value), highest(value) {}
    Ratio(double m, double lo, double hi, bool spread) : median(m), lowest(lo), highest(hi), ranged(spread) {}
    double median, lowest, highest;
    bool ranged = false;
};
// The median of per-repetition ratios, with the lowest and the highest.
Ratio ratioOf(const std::vector<double>& perRepetition);

// A second reference shown beside the floor: the product's own operation count done by plain OpenSSL.
struct CountedFloor {
    std::string text;
    Ratio ratio;
};

// One row: "ROW<TAB>benchmark<TAB>figure<TAB>floor<TAB>ratio<TAB>counted floor<TAB>its ratio<TAB>goal<TAB>verdict"
// on standard output; a ratio with a spread prints as "median (lowest-highest)". `compared` is what the goal
// looks at (the median ratio, or the figure itself); no goal prints "-".
void row(const std::string& benchmark, const std::string& figure, const std::string& floor,
         std::optional<Ratio> ratio, const std::optional<Goal>& goal, std::optional<double> compared,
         const std::optional<CountedFloor>& counted = std::nullopt);
// A row that failed to run at all.
void failedRow(const std::string& benchmark, const std::string& why);

}  // namespace bench
