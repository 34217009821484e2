/*
 * Turns a printf-style call into finished text and passes it to the host function held in an
 * atomic pointer, or to standard output while none is set.
 */
#include "project/xol/control/bridgestate/FormattingWrapper.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/base/PrintfText.h"

namespace Bridge {
namespace {
std::atomic<LoggerCallback> formattingTarget{nullptr};
}

void setFormattingTarget(LoggerCallback host) { formattingTarget.store(host); }

int hostLevelOfFormattingLevel(int level) {
    switch (level) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        default: return 16;
    }
}

void formattingWrapper(int level, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    const std::string text = platform::vprintfText(format, args).value_or("");
    va_end(args);
    if (text.empty()) return;   // nothing to say: no empty line in the host's log
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes it.
    LoggerCallback host = formattingTarget.load();
    // The text goes under "%s", so percent signs in it are not read as conversions.
    if (host)
        host(hostLevelOfFormattingLevel(level), "%s", text.c_str());
    else
        std::fputs(text.c_str(), stdout);
}
}  // namespace Bridge
