/*
 * Converts between tick counts, Unix seconds and calendar fields, and reads the current time.
 * Clock reads start at `nowTicksSince1601`, which takes the installed source or the real clock,
 * and calendar output then passes through `ticksToSystemTime`. Times before 1970 are rounded down,
 * so that remainders stay positive and dates do not slip a day. The clock source is the only
 * shared state, and it is atomic.
 */
#include "platform/base/Time.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace platform {
namespace {
int64_t realClock() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 + kEpochDelta1601To1970Ticks;
}
std::atomic<ClockSource> gClock{nullptr};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, so 10 and 11 are January and February of the next calendar
    // year. A doy of 306 gives mp 10, d 1 and m 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

void ticksToSystemTime(int64_t ticks1601, SYSTEMTIME* out) {
    const int64_t t = ticks1601To1970(ticks1601);
    int64_t secs = t / kTicksPerSecond;
    int64_t rem = t % kTicksPerSecond;
    // C++ division rounds toward zero. For t = -1 this turns secs 0, rem -1 into secs -1, rem
    // 9999999, the last tick of 1969.
    if (rem < 0) { rem += kTicksPerSecond; --secs; }
    int64_t days = secs / 86400;
    int64_t sod = secs % 86400;
    if (sod < 0) { sod += 86400; --days; }
    int64_t y; unsigned m, d;
    civilFromDays(days, y, m, d);
    out->wYear = static_cast<WORD>(y);
    out->wMonth = static_cast<WORD>(m);
    out->wDay = static_cast<WORD>(d);
    // days % 7 is at least -6, so adding 11 keeps the sum positive; day 0 gives 4 and day -1 gives
    // 3.
    out->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);   // 1970-01-01 was a Thursday
    out->wHour = static_cast<WORD>(sod / 3600);
    out->wMinute = static_cast<WORD>(sod / 60 % 60);
    out->wSecond = static_cast<WORD>(sod % 60);
    out->wMilliseconds = static_cast<WORD>(rem / 10000);
}
}  // namespace

int64_t fileTimeToTicks(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
FILETIME ticksToFileTime(int64_t t) {
    const auto u = static_cast<uint64_t>(t);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}
int64_t ticks1601To1970(int64_t t) { return t - kEpochDelta1601To1970Ticks; }
int64_t ticks1970To1601(int64_t t) { return t + kEpochDelta1601To1970Ticks; }
int64_t unixSecondsToTicks1601(int64_t s) { return s * kTicksPerSecond + kEpochDelta1601To1970Ticks; }
int64_t ticks1601ToUnixSeconds(int64_t t) {
    const int64_t d = t - kEpochDelta1601To1970Ticks;
    // Rounds down: -1 tick gives -(10000000 / 10000000) = -1, not 0.
    return d >= 0 ? d / kTicksPerSecond : -((-d + kTicksPerSecond - 1) / kTicksPerSecond);
}

int64_t nowTicksSince1601() {
    const ClockSource c = gClock.load();
    return c ? c() : realClock();
}
int64_t nowTicksSince1970() { return ticks1601To1970(nowTicksSince1601()); }

ClockSource setClockSourceForTesting(ClockSource source) { return gClock.exchange(source); }

void GetSystemTimeAsFileTime(FILETIME* out) { *out = ticksToFileTime(nowTicksSince1601()); }
void GetSystemTime(SYSTEMTIME* out) { ticksToSystemTime(nowTicksSince1601(), out); }

void GetLocalTime(SYSTEMTIME* out) {
    const int64_t now = nowTicksSince1601();
    const time_t secs = static_cast<time_t>(ticks1601ToUnixSeconds(now));
    struct tm local {};
    localtime_r(&secs, &local);
    // The zone offset is added to the ticks, and the shifted value is then split as if it were
    // UTC.
    ticksToSystemTime(now + static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond, out);
}

bool FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* out) {
    const int64_t t = fileTimeToTicks(*ft);
    // A set top bit in the high half makes the count negative.
    if (t < 0) return false;
    ticksToSystemTime(t, out);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* out) {
    if (st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601)
        return false;
    const int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay);
    int64_t y; unsigned m, d;
    // Converting back exposes days the month lacks: 29 February 2023 comes back as 1 March.
    civilFromDays(days, y, m, d);
    if (m != st->wMonth || d != st->wDay) return false;   // e.g. 31 April
    const int64_t secs = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    *out = ticksToFileTime(unixSecondsToTicks1601(secs) + st->wMilliseconds * 10000LL);
    return true;
}

}  // namespace platform
