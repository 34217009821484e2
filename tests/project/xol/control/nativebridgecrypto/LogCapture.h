/*
 * Redirects the bridge's log hooks into one in-process list that tests can search. Building a
 * LogCapture empties the list and installs two printf-style hooks, which format their arguments
 * and append the level with the finished text. Destroying it resets the targets and empties the
 * list again. The list is a single static shared by all users of the header, so two captures alive
 * at once would disturb each other.
 */
#pragma once
// Captures the lines the certificate services send to the bridge's log targets, formatted.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "project/xol/control/bridgebase/LogTargets.h"

namespace nbctest {

struct LogLine {
    int level;
    std::string text;
};

inline std::vector<LogLine>& capturedLines() {
    static std::vector<LogLine> lines;
    return lines;
}

inline void captureLine(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[4096];
    // vsnprintf stops at the buffer's size, so text beyond 4095 characters is cut and still ends
    // in a null.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    capturedLines().push_back({level, buffer});
}

// The formatting hook's levels as the host sees them (1 error, 2 warning, 3 notice as 4, else 16).
inline void captureFormattingLine(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    int host = level == 1 ? 1 : level == 2 ? 2 : level == 3 ? 4 : 16;
    capturedLines().push_back({host, buffer});
}

class LogCapture {
public:
    LogCapture() {
        capturedLines().clear();
        Bridge::logTargets().certServices = captureLine;
        Bridge::logTargets().formatting = captureFormattingLine;
    }
    ~LogCapture() {
        Bridge::resetLogTargets();
        capturedLines().clear();
    }
    // Compares the whole text, with any trailing newline, so the expected line must match the
    // format to the last character.
    bool contains(int level, const std::string& text) const {
        for (const auto& l : capturedLines())
            if (l.level == level && l.text == text) return true;
        return false;
    }
    // Ignores the level and takes a fragment, for lines whose tail varies, such as a process ID or
    // a system error.
    bool containsText(const std::string& part) const {
        for (const auto& l : capturedLines())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace nbctest
