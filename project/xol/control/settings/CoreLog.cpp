#include "project/xol/control/settings/CoreLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "project/xol/control/api/LogTargets.h"

namespace Korvath::SigCtrl {

void qiv_core_log(int level, const char* format, ...) {
    if (!format) return;
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    const int hostLevel = level == 0 ? 1 : level == 1 ? 2 : level == 2 ? 8 : 16;
    coreLogLine(hostLevel, buffer);
}

void coreLog(int hostLevel, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    coreLogLine(hostLevel, text.c_str());
}

void coreLogLine(int hostLevel, const char* text) {
    const LoggerCallback host = Bridge::logTargets().ceremony;
    if (!host) return;
    const std::string line = std::string(kCoreLogTag) + (text ? text : "");
    host(hostLevel, "%s", line.c_str());
}

}  // namespace Korvath::SigCtrl
