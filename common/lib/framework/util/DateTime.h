#pragma once
// A point in time as a 64-bit count of 100-ns units since 1601-01-01 UTC (the FILETIME scale).
#include <cstdint>

#include "platform/base/Time.h"

namespace Korvath::Util {

class DateTime {
public:
    DateTime() = default;
    explicit DateTime(int64_t ticks) : ticks_(ticks) {}
    explicit DateTime(const platform::FILETIME& ft);

    static DateTime now();
    platform::FILETIME toFileTime() const;
    int64_t value() const { return ticks_; }

    bool operator<(const DateTime& other) const { return ticks_ < other.ticks_; }
    bool operator>(const DateTime& other) const { return ticks_ > other.ticks_; }

private:
    int64_t ticks_ = 0;
};

}  // namespace Korvath::Util
