/*
 * Checks the conversions between Unix seconds, ticks counted from 1601 or 1970, FILETIME and
 * SYSTEMTIME, and a clock whose source can be replaced.
 */
#include <gtest/gtest.h>

#include "platform/base/Time.h"

using namespace platform;

TEST(Time, EpochsAreNamedApart) {
    EXPECT_EQ(unixSecondsToTicks1601(0), kEpochDelta1601To1970Ticks);
    // The one tick beyond five whole seconds is dropped, so the result is 5.
    EXPECT_EQ(ticks1601ToUnixSeconds(kEpochDelta1601To1970Ticks + kTicksPerSecond * 5 + 1), 5);
    EXPECT_EQ(ticks1601To1970(ticks1970To1601(123)), 123);
    const FILETIME ft = ticksToFileTime(0x0123456789ABCDEFLL);
    EXPECT_EQ(ft.dwHighDateTime, 0x01234567u);
    EXPECT_EQ(ft.dwLowDateTime, 0x89ABCDEFu);
    EXPECT_EQ(fileTimeToTicks(ft), 0x0123456789ABCDEFLL);
}

TEST(Time, SystemTimeTable) {
    struct Row {
        int64_t unixSeconds;
        WORD y, mo, d, dow, h, mi, s;
    };
    // Days of the week count from Sunday as 0, so Thursday 1 January 1970 gives 4. The last row is
    // the zero point of FILETIME, before the Unix epoch.
    const Row rows[] = {
        {0, 1970, 1, 1, 4, 0, 0, 0},
        {951782400, 2000, 2, 29, 2, 0, 0, 0},
        {4102444799, 2099, 12, 31, 4, 23, 59, 59},
        {-11644473600, 1601, 1, 1, 1, 0, 0, 0},
    };
    for (const auto& r : rows) {
        const FILETIME ft = ticksToFileTime(unixSecondsToTicks1601(r.unixSeconds));
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(st.wYear, r.y);
        EXPECT_EQ(st.wMonth, r.mo);
        EXPECT_EQ(st.wDay, r.d);
        EXPECT_EQ(st.wDayOfWeek, r.dow) << r.unixSeconds;
        EXPECT_EQ(st.wHour, r.h);
        EXPECT_EQ(st.wMinute, r.mi);
        EXPECT_EQ(st.wSecond, r.s);
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        EXPECT_EQ(fileTimeToTicks(back), fileTimeToTicks(ft));
    }
    // The third field is the day of the week and the fourth the day: 31 April does not exist.
    SYSTEMTIME bad{2021, 4, 0, 31, 0, 0, 0, 0};
    FILETIME out{};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &out));
}

TEST(Time, ClockCanBePinned) {
    auto previous = setClockSourceForTesting([] { return unixSecondsToTicks1601(1000); });
    EXPECT_EQ(nowTicksSince1970(), 1000 * kTicksPerSecond);
    // The replaced source outlasts this test unless it is put back.
    setClockSourceForTesting(previous);
    EXPECT_GT(nowTicksSince1970(), 1700000000LL * kTicksPerSecond);
}
