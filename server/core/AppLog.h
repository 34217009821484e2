#pragma once
// The server's printf-style logger, also handed to the bridge library. A line is written only when its
// level's bit is in the mask (default: errors only).
#include <string>

namespace Server {

void appLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setLogMask(int mask);
int logMask();
bool logEnabled(int level);
// Writes an already formatted text at a level (no format interpretation).
void logText(int level, const std::string& text);

// Logs "name -->" when made and "name <--" when destroyed, at debug.
class TraceScope {
public:
    explicit TraceScope(std::string name);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    std::string name_;
};

// "<message> Error code: <errno>. Error message: <strerror>"
void logCrtError(const std::string& message);

}  // namespace Server
