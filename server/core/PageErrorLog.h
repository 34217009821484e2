#pragma once
// The log lines a page causes (its refused requests, failed ceremonies, the bridge's complaints about them,
// its connection coming and going) are limited, so that pages sending bad requests in a loop, from one
// connection or from thousands, cannot wash the log and its rotated copies away:
// - per connection: the lines its requests cause stop after a limit;
// - for all pages together: one budget of lines a minute; the lines past it are left out, and one line a
//   minute says how many were.
// While a PageErrorScope lives on a thread, the lines written on that thread (debug lines aside) are its
// connection's page lines; lines the level mask drops do not count. The server's own lines (start, stop,
// the CDUT, how a ceremony ended at its finish, the log's rotation) are never left out: they are written
// outside any page scope, or inside a ServerLineScope.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "server/core/PageLineBudget.h"
#include "server/core/ServerLimits.h"

namespace Server {

class PageErrorLog {
public:
    static constexpr int kLinesPerConnection = Limits::kPageErrorLinesPerConnection;

    // Writes the text at its level as a page line. The connection's first line past its limit is replaced
    // by one saying that further ones are dropped, and later ones are dropped unwritten.
    void write(int level, const std::string& text);

private:
    int written_ = 0;
};

// The connection whose event this thread serves, for the length of one handler call. Nests: the inner
// scope's connection counts until it ends.
class PageErrorScope {
public:
    explicit PageErrorScope(PageErrorLog& log);
    ~PageErrorScope();
    PageErrorScope(const PageErrorScope&) = delete;
    PageErrorScope& operator=(const PageErrorScope&) = delete;

private:
    PageErrorLog* outer_;
};

// Lines written on this thread while it lives are the server's own, also within a page's scope.
class ServerLineScope {
public:
    ServerLineScope();
    ~ServerLineScope();
    ServerLineScope(const ServerLineScope&) = delete;
    ServerLineScope& operator=(const ServerLineScope&) = delete;

private:
    PageErrorLog* outer_;
};

// This thread's connection, or null outside any page scope.
PageErrorLog* currentPageErrorLog();

// A line that only a page causes, of any level: through its connection's limit within a page scope, and
// through the budget of all pages in any case.
void logPageLine(int level, const std::string& text);

// The budget that the lines of all pages share, for the whole process.
class PageLines {
public:
    using Clock = PageLineBudget::Clock;
    static constexpr int kLinesPerMinute = Limits::kPageLinesPerMinute;
    static constexpr size_t kLineBytes = Limits::kPageLineBytes;

    PageLines();
    // Writes the line when the budget has room (a longer line cut to kLineBytes); else counts it.
    void write(int level, const std::string& text);
    // The line saying how many page lines were left out, once the minute they were left out in is over
    // (the service loop asks at every pass). `all`: those of the current minute too (at the stop).
    void reportLeftOut(bool all = false);
    // A fresh budget on the given clock (tests); an empty clock is the steady clock.
    void reset(std::function<Clock::time_point()> clock = {});

private:
    std::mutex mutex_;
    std::function<Clock::time_point()> clock_;
    PageLineBudget budget_;
    int leftOutLevel_ = 0;   // the most severe level among the lines left out and not yet reported
};

PageLines& pageLines();

}  // namespace Server
