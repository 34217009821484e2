#pragma once
// Pins the platform clock to a chosen second for the life of the object.
#include <cstdint>

#include "platform/base/Time.h"

namespace nbctest {

inline int64_t& pinnedSeconds() {
    static int64_t seconds = 0;
    return seconds;
}

class PinnedClock {
public:
    explicit PinnedClock(int64_t seconds) {
        pinnedSeconds() = seconds;
        previous_ = platform::setClockSourceForTesting([] { return platform::unixSecondsToTicks1601(pinnedSeconds()); });
    }
    ~PinnedClock() { platform::setClockSourceForTesting(previous_); }
    void set(int64_t seconds) { pinnedSeconds() = seconds; }

private:
    platform::ClockSource previous_;
};

}  // namespace nbctest
