#pragma once
// The bridge's log targets for a fuzz program: every line is still formatted (outside text goes through
// the formats as arguments), then dropped instead of printed a million times.
#include <cstdarg>
#include <cstdio>

#include "project/xol/control/bridgebase/LogTargets.h"

namespace fuzz {

inline void formatAndDrop(int, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

inline void quietBridgeLogs() {
    Bridge::LogTargets& t = Bridge::logTargets();
    t.ceremony = formatAndDrop;
    t.certServices = formatAndDrop;
    t.formatting = formatAndDrop;
    t.capiProvider = formatAndDrop;
}

}  // namespace fuzz
