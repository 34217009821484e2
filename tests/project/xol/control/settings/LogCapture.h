#pragma once
// Captures what the bridge hands its ceremony log target, formatted as the host would print it.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "project/xol/control/bridgebase/LogTargets.h"

namespace settingstest {

inline std::vector<std::pair<int, std::string>>& capturedLines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
}

inline void captureLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    capturedLines().emplace_back(level, buffer);
}

// Installs the capture for its lifetime.
class ScopedLogCapture {
public:
    ScopedLogCapture() {
        capturedLines().clear();
        Bridge::logTargets().ceremony = captureLog;
    }
    ~ScopedLogCapture() { Bridge::resetLogTargets(); }
    const std::vector<std::pair<int, std::string>>& lines() const { return capturedLines(); }
};

}  // namespace settingstest
