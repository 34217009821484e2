#pragma once
// FILETIME and 100-ns counts. Two epochs, named apart:
//   ...Since1601: Windows FILETIME (100 ns since 1601-01-01 UTC)
//   ...Since1970: 100 ns since 1970-01-01 UTC (the server's update logic)
#include <cstdint>
#include "platform/base/Types.h"

namespace platform {

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kEpochDelta1601To1970Ticks = 116'444'736'000'000'000LL;

int64_t fileTimeToTicks(const FILETIME& ft);
FILETIME ticksToFileTime(int64_t ticksSince1601);
int64_t ticks1601To1970(int64_t ticksSince1601);
int64_t ticks1970To1601(int64_t ticksSince1970);
int64_t unixSecondsToTicks1601(int64_t seconds);
int64_t ticks1601ToUnixSeconds(int64_t ticksSince1601);

// Clock reads go through one replaceable source so that tests can pin the time.
int64_t nowTicksSince1601();
int64_t nowTicksSince1970();
void GetSystemTimeAsFileTime(FILETIME* out);
void GetSystemTime(SYSTEMTIME* out);
void GetLocalTime(SYSTEMTIME* out);
bool FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* out);
bool SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* out);

using ClockSource = int64_t (*)();   // returns ticks since 1601
// Installs a clock (null restores the real one); returns the previous one.
ClockSource setClockSourceForTesting(ClockSource source);

}  // namespace platform
