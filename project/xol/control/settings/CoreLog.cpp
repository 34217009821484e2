#include "project/xol/control/settings/CoreLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/PrintfText.h"
#include "project/xol/control/bridgebase/LogTargets.h"

namespace Korvath::SigCtrl {

namespace {

constexpr std::size_t kTagLength = std::char_traits<char>::length(kCoreLogTag);
// Lines up to this length are put together on the stack: the host drops most of them (debug lines at the
// default level), so a heap text per line would be spent for nothing.
constexpr std::size_t kStackLine = 512;

// A format without conversions prints as itself.
bool plainText(const char* format) { return std::strchr(format, '%') == nullptr; }

void toHost(int hostLevel, const char* line) {
    if (const LoggerCallback host = Bridge::logTargets().ceremony) host(hostLevel, "%s", line);
}

}  // namespace

void qiv_core_log(int level, const char* format, ...) {
    if (!format) return;
    // The tag, then at most 255 characters of the text.
    char line[kTagLength + 256];
    std::memcpy(line, kCoreLogTag, kTagLength);
    char* text = line + kTagLength;
    if (plainText(format)) {
        const std::size_t n = strnlen(format, 255);
        std::memcpy(text, format, n);
        text[n] = '\0';
    } else {
        va_list args;
        va_start(args, format);
        if (std::vsnprintf(text, 256, format, args) < 0) text[0] = '\0';
        va_end(args);
    }
    const int hostLevel = level == 0 ? 1 : level == 1 ? 2 : level == 2 ? 8 : 16;
    toHost(hostLevel, line);
}

void coreLog(int hostLevel, const char* format, ...) {
    if (!format) return;
    if (plainText(format)) return coreLogLine(hostLevel, format);
    va_list args;
    va_start(args, format);
    char line[kStackLine];
    std::memcpy(line, kCoreLogTag, kTagLength);
    va_list attempt;
    va_copy(attempt, args);
    const int n = std::vsnprintf(line + kTagLength, sizeof line - kTagLength, format, attempt);
    va_end(attempt);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof line - kTagLength) {
        va_end(args);
        return toHost(hostLevel, line);
    }
    const std::string text = platform::vprintfText(format, args).value_or("");
    va_end(args);
    coreLogLine(hostLevel, text.c_str());
}

void coreLogLine(int hostLevel, const char* text) {
    if (!Bridge::logTargets().ceremony) return;
    const std::size_t n = text ? std::strlen(text) : 0;
    if (kTagLength + n < kStackLine) {
        char line[kStackLine];
        std::memcpy(line, kCoreLogTag, kTagLength);
        if (n) std::memcpy(line + kTagLength, text, n);
        line[kTagLength + n] = '\0';
        return toHost(hostLevel, line);
    }
    const std::string line = std::string(kCoreLogTag) + text;
    toHost(hostLevel, line.c_str());
}

}  // namespace Korvath::SigCtrl
