#include "server/core/AppLog.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"

namespace Server {
namespace {
std::atomic<int> mask{kLogError};
}

void setLogMask(int m) { mask.store(m); }
int logMask() { return mask.load(); }
bool logEnabled(int level) { return (mask.load() & level) != 0; }

void logText(int level, const std::string& text) {
    if (logEnabled(level)) logWriter().write(level, text);
}

void appLog(int level, const char* format, ...) {
    if (!format || !logEnabled(level)) return;
    std::vector<char> buf(256);
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    if (n >= static_cast<int>(buf.size())) {
        buf.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, again);
    }
    va_end(again);
    if (n < 0) return;
    logWriter().write(level, std::string_view(buf.data(), static_cast<size_t>(n)));
}

TraceScope::TraceScope(std::string name) : name_(std::move(name)) { appLog(kLogDebug, "%s -->\n", name_.c_str()); }
TraceScope::~TraceScope() { appLog(kLogDebug, "%s <--\n", name_.c_str()); }

void logCrtError(const std::string& message) {
    int e = errno;
    appLog(kLogError, "%s Error code: %d. Error message: %s\n", message.c_str(), e, std::strerror(e));
}

}  // namespace Server
