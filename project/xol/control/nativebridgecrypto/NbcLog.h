#pragma once
// Log lines of the certificate services. Each goes to the bridge's certificate-services target with the
// layer tag in front of its format; the HTTP layer's lines go through the formatting hook instead. Outside
// text enters a line only as an argument, never as its format.
#include <string>

#include "project/xol/control/bridgebase/LogTargets.h"

namespace Nbc {

enum LogLevel { kLogError = 1, kLogWarning = 2, kLogTrace = 4 };

// Lets the compiler check the format against its arguments; does nothing.
[[gnu::format(printf, 1, 2)]] inline void checkFormat(const char*, ...) {}

}  // namespace Nbc

#define NBC_LOG(level, format, ...)                                                         \
    do {                                                                                    \
        if (false) ::Nbc::checkFormat(format __VA_OPT__(, ) __VA_ARGS__);                   \
        ::Bridge::logTargets().certServices((level), "| NB CRYPTO | " format __VA_OPT__(, ) __VA_ARGS__); \
    } while (false)

// The HTTP layer's lines: level 3 of the formatting hook is the host's level 4.
#define NMLIB_LOG(format, ...)                                                              \
    do {                                                                                    \
        if (false) ::Nbc::checkFormat(format __VA_OPT__(, ) __VA_ARGS__);                   \
        ::Bridge::logTargets().formatting(3, "| NM LIB | " format __VA_OPT__(, ) __VA_ARGS__); \
    } while (false)

// Entry and exit trace of a certificate-service function.
class NbcTraceScope {
public:
    explicit NbcTraceScope(const char* name);
    ~NbcTraceScope();
    NbcTraceScope(const NbcTraceScope&) = delete;
    NbcTraceScope& operator=(const NbcTraceScope&) = delete;

private:
    std::string name_;
};

// The formatting wrapper that Set_Logger installs is Bridge::formattingWrapper (bridgestate/FormattingWrapper.h).
