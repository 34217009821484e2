#pragma once
// The bridge's four process-wide log targets, all set together by Set_Logger. Until then each is a default
// that prints the formatted text to standard output and ignores the level.
#include "project/xol/control/bridgebase/LoggerCallback.h"

namespace Bridge {

// A formatting hook takes a level of its own (1 error, 2 warning, 3 notice, other debug) and a format.
using FormattingHook = void (*)(int level, const char* format, ...);

struct LogTargets {
    LoggerCallback ceremony;        // "| QIV CORE | " lines
    LoggerCallback certServices;    // "| NB CRYPTO | " lines
    FormattingHook formatting;      // certificate-store module, HTTP layer
    FormattingHook capiProvider;    // "| FW CAPI | " traces
};

LogTargets& logTargets();
// Points every target at the defaults again (tests).
void resetLogTargets();
// The default target: prints the formatted text to standard output, ignoring the level.
void defaultLog(int level, const char* format, ...);

}  // namespace Bridge
