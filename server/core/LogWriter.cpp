/*
 * Builds each log line in full before taking the lock, then passes it to the installed output, or
 * to standard error, while holding it, so lines from several threads do not mix. The after-write
 * hook is copied under the same lock but called after its release. Callers of logWriter() share
 * one instance, created at the first call.
 */
#include "server/core/LogWriter.h"

#include <chrono>

#include "server/core/LogLevels.h"

namespace Server {

LogWriter::LogWriter() = default;

void LogWriter::setAfterWrite(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterWrite_ = std::move(hook);
}

void LogWriter::setOutput(Output output) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
}

char LogWriter::levelLetter(int level) {
    switch (level) {
        case kLogError: return 'E';
        case kLogWarning: return 'W';
        case kLogNotice: return 'N';
        case kLogInfo: return 'I';
        case kLogDebug: return 'D';
        default: return 'U';
    }
}

std::string LogWriter::prefix(int level, const platform::SYSTEMTIME& t, int tenThousandths) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%04d/%02d/%02d %02d:%02d:%02d:%04d] %c: ", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, tenThousandths, levelLetter(level));
    return buf;
}

void LogWriter::write(int level, std::string_view text) {
    platform::SYSTEMTIME now{};
    platform::GetLocalTime(&now);
    int64_t ticks = platform::nowTicksSince1970();
    // Drops the last three digits of the tick count and keeps the next four: 12345678 gives 12345,
    // then 2345.
    int tenThousandths = static_cast<int>((ticks / 1000) % 10000);
    std::string line = prefix(level, now, tenThousandths);
    line.append(text);
    // One event, one line: a text without its line end must not run into the next one.
    if (line.back() != '\n') line.push_back('\n');
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (output_)
            output_(line);
        else
            std::fwrite(line.data(), 1, line.size(), stderr);
        // Copied because setAfterWrite() may replace the hook while it runs; run under mutex_, a
        // hook that logs would deadlock.
        hook = afterWrite_;
    }
    // Kept per thread: a hook that logs does not recurse, while other threads still run theirs.
    thread_local bool inHook = false;
    if (hook && !inHook) {
        inHook = true;
        hook();
        inHook = false;
    }
}

LogWriter& logWriter() {
    static LogWriter writer;
    return writer;
}

}  // namespace Server
