/*
 * Decides whether two stats describe the same unchanged file, and whether a file's times are old
 * enough to rely on that answer.
 */
#include "platform/base/KeptFiles.h"

namespace platform {
namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

long long millis(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

}  // namespace

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) &&
           sameTime(a.st_ctim, b.st_ctim);
}

bool settledFor(const struct stat& file, long windowMillis, const timespec& now) {
    if (windowMillis <= 0) return true;
    const long long limit = millis(now) - windowMillis;
    // Both times must pass: with a window of 2000 and now at 10000 ms the limit is 8000, so 7999
    // passes and 8000 does not.
    return millis(file.st_mtim) < limit && millis(file.st_ctim) < limit;
}

timespec wallClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace platform
