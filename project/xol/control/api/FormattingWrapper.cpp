/*
 * Formats a printf-style message into one finished string and passes it, with its level
 * translated, to the host's logger, or to stdout while none is set.
 */
#include "project/xol/control/api/FormattingWrapper.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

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
    va_list probe;
    // The measuring pass uses up its argument list, so it works on a copy and args stays fresh for
    // the second pass.
    va_copy(probe, args);
    int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    std::string text;
    if (n > 0) {
        // One extra byte for the terminator: "id %d" with 42 gives n = 5, a buffer of 6, then text
        // cut back to 5.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    if (text.empty()) return;   // nothing to say: no empty line in the host's log
    LoggerCallback host = formattingTarget.load();
    if (host)
        host(hostLevelOfFormattingLevel(level), "%s", text.c_str());
    else
        std::fputs(text.c_str(), stdout);
}
}  // namespace Bridge
