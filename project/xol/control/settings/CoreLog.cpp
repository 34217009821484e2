#include "project/xol/control/settings/CoreLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/base/PrintfText.h"
#include "project/xol/control/bridgebase/LogTargets.h"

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
    const std::string text = platform::vprintfText(format, args).value_or("");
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
