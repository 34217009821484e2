#pragma once
// The one writer of log lines: the server's own lines and the WebSocket library's lines meet here, under
// one lock, each with the time prefix "[yyyy/mm/dd hh:mm:ss:tttt] L: ".
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/Time.h"

namespace Server {

class LogWriter {
public:
    using Output = std::function<void(std::string_view line)>;

    // Default output: standard error, flushed by the service loop.
    LogWriter();
    // Replaces the output (tests); an empty function restores standard error.
    void setOutput(Output output);
    // Called after each line, outside the writer's lock (the log file's size check). Lines the hook itself
    // writes do not call it again.
    void setAfterWrite(std::function<void()> hook);
    // Writes "prefix + text", with a line feed added when the text has none at its end; the text is written
    // as it stands (it is never a format).
    void write(int level, std::string_view text);
    static std::string prefix(int level, const platform::SYSTEMTIME& now, int tenThousandths);
    static char levelLetter(int level);

private:
    std::mutex mutex_;
    Output output_;
    std::function<void()> afterWrite_;
};

LogWriter& logWriter();

}  // namespace Server
