/*
 * Keeps one process-wide set of four log functions, built on first use with the standard-output
 * printer and handed out by reference, so callers change the entries in place.
 */
#include "project/xol/control/bridgebase/LogTargets.h"

#include <cstdarg>
#include <cstdio>

namespace Bridge {

void defaultLog(int, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

LogTargets& logTargets() {
    static LogTargets targets{defaultLog, defaultLog, defaultLog, defaultLog};
    return targets;
}

void resetLogTargets() { logTargets() = LogTargets{defaultLog, defaultLog, defaultLog, defaultLog}; }

}  // namespace Bridge
