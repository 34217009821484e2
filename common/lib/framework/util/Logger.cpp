/*
 * Formats log lines and hands them to an ILogger, and holds the process-wide logger factory. The
 * narrow-format methods go through Logger::log, which widens the format first; the char16_t
 * overload formats directly. getLogger asks the installed factory and falls back to the null
 * Logger, which drops its lines.
 */
#include "common/lib/framework/util/Logger.h"

#include <atomic>
#include <cstring>

#include "common/lib/framework/util/Utf8.h"

namespace Korvath::Util {

namespace {

std::atomic<int> gInitCalls{0};

}  // namespace

void Logger::log(int level, const char* format, va_list args) const {
    // Checked first, so a dropped line costs no conversion or formatting.
    if (impl_.is_null() || !format) return;
    const String wideFormat = utf8_to_string(reinterpret_cast<const uint8_t*>(format),
                                             static_cast<int>(std::strlen(format)));
    String text;
    text.vformat(wideFormat.c_str(), args);
    impl_->log(level, text);
}

// A macro because va_start must run in the variadic function itself. The catch makes va_end run
// when formatting or the logger throws, too.
#define KORVATH_LOG_AT(level)       \
    va_list args;                   \
    va_start(args, format);         \
    try {                           \
        log(level, format, args);   \
    } catch (...) {                 \
        va_end(args);               \
        throw;                      \
    }                               \
    va_end(args)

void Logger::debug(const char* format, ...) const { KORVATH_LOG_AT(LogDebug); }
void Logger::info(const char* format, ...) const { KORVATH_LOG_AT(LogInfo); }
void Logger::error(const char* format, ...) const { KORVATH_LOG_AT(LogError); }

#undef KORVATH_LOG_AT

void Logger::debug(const char16_t* format, ...) const {
    if (impl_.is_null() || !format) return;
    String text;
    va_list args;
    va_start(args, format);
    try {
        text.vformat(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    impl_->log(LogDebug, text);
}

Logger NullLoggerFactory::getLogger(const String&) { return nullLogger(); }

SmartPtr<ILoggerFactory>& loggerFactory() {
    static SmartPtr<ILoggerFactory> factory;
    return factory;
}

void initLogging() {
    // fetch_add returns the count before the call, so just one caller sees 0 and installs the
    // factory, even with several threads.
    if (gInitCalls.fetch_add(1) == 0) loggerFactory() = SmartPtr<ILoggerFactory>(new NullLoggerFactory);
}

int initLoggingCalls() { return gInitCalls.load(); }

Logger getLogger(const String& name) {
    SmartPtr<ILoggerFactory> factory = loggerFactory();
    if (factory.is_null()) return nullLogger();
    return factory->getLogger(name);
}

const Logger& nullLogger() {
    static const Logger logger;
    return logger;
}

void resetLoggingForTesting() {
    loggerFactory() = SmartPtr<ILoggerFactory>();
    // Back to zero, so the next initLogging installs a factory again.
    gInitCalls.store(0);
}

}  // namespace Korvath::Util
