#pragma once
// Named loggers from one process-wide factory. The bridge installs the null factory, so framework log
// lines are dropped; the bridge's own output goes through the host's log callback instead.
#include <cstdarg>

#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

enum LogLevel { LogDebug = 10, LogInfo = 20, LogError = 40 };

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void log(int level, const String& text) = 0;
};

// A SmartPtr to an ILogger; the null Logger drops everything.
class Logger {
public:
    Logger() = default;
    explicit Logger(const SmartPtr<ILogger>& impl) : impl_(impl) {}
    bool is_null() const { return impl_.is_null(); }

    // The format is read as UTF-8 and used as a wide format (Microsoft rules).
    void log(int level, const char* format, va_list args) const;
    void debug(const char* format, ...) const;
    void info(const char* format, ...) const;
    void error(const char* format, ...) const;
    void debug(const char16_t* format, ...) const;

private:
    SmartPtr<ILogger> impl_;
};

class ILoggerFactory {
public:
    virtual ~ILoggerFactory() = default;
    virtual Logger getLogger(const String& name) = 0;
};

class NullLoggerFactory : public ILoggerFactory {
public:
    Logger getLogger(const String& name) override;
};

// The installed factory (null until initLogging).
SmartPtr<ILoggerFactory>& loggerFactory();
// The first call installs a NullLoggerFactory; later calls only count.
void initLogging();
int initLoggingCalls();
// The installed factory's logger for a "/"-separated name; the null Logger when none is installed.
Logger getLogger(const String& name);
const Logger& nullLogger();
void resetLoggingForTesting();

}  // namespace Korvath::Util
