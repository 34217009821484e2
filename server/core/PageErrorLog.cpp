/*
 * Passes page lines through two limits: PageErrorLog counts those of one connection, and PageLines
 * applies a budget shared by all threads before a line reaches logWriter(). The scope objects set
 * and restore a thread-local pointer, from which logPageLine() learns whose count to use. Lines
 * the budget refuses are only counted, with their most severe level, until reportLeftOut() writes
 * a summary.
 */
#include "server/core/PageErrorLog.h"

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"

namespace Server {
namespace {
// Null outside any page scope and also inside a ServerLineScope.
thread_local PageErrorLog* current = nullptr;
}

void PageErrorLog::write(int level, const std::string& text) {
    if (!logEnabled(level) || written_ > kLinesPerConnection) return;
    // With a limit of 3, calls 1 to 3 write their text, the fourth writes the notice below and
    // leaves written_ at 4, and later calls stop at the check above. A line counts here even if
    // the shared budget then refuses it.
    if (written_++ < kLinesPerConnection) return pageLines().write(level, text);
    pageLines().write(level, "This connection has caused " + std::to_string(kLinesPerConnection) +
                                 " log lines; its further ones are not logged.\n");
}

PageErrorScope::PageErrorScope(PageErrorLog& log) : outer_(current) { current = &log; }
// Puts back what the constructor found, so scopes must end in reverse order, on the thread that
// opened them.
PageErrorScope::~PageErrorScope() { current = outer_; }

ServerLineScope::ServerLineScope() : outer_(current) { current = nullptr; }
ServerLineScope::~ServerLineScope() { current = outer_; }

PageErrorLog* currentPageErrorLog() { return current; }

void logPageLine(int level, const std::string& text) {
    if (current)
        current->write(level, text);
    else if (logEnabled(level))
        pageLines().write(level, text);
}

PageLines::PageLines() : budget_(kLinesPerMinute, std::chrono::minutes(1)) { reset(); }

void PageLines::reset(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = clock ? std::move(clock) : [] { return Clock::now(); };
    budget_ = PageLineBudget(kLinesPerMinute, std::chrono::minutes(1));
    leftOutLevel_ = 0;
}

void PageLines::write(int level, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (!budget_.admit(clock_())) {
            // Levels are bits, the most severe the lowest.
            if (leftOutLevel_ == 0 || level < leftOutLevel_) leftOutLevel_ = level;
            return;
        }
    }
    // Runs after mutex_ is released, so an after-write hook that logs a page line cannot deadlock
    // on it.
    if (text.size() <= kLineBytes) return logWriter().write(level, text);
    logWriter().write(level, text.substr(0, kLineBytes) + "...\n");
}

void PageLines::reportLeftOut(bool all) {
    uint64_t leftOut = 0;
    int level = 0;
    {
        std::lock_guard lock(mutex_);
        leftOut = all ? budget_.takeAllLeftOut() : budget_.takeLeftOut(clock_());
        // Also taken while the window is still open: leftOutLevel_ then stays for the later
        // report.
        if (leftOut == 0) return;
        level = leftOutLevel_;
        leftOutLevel_ = 0;
    }
    // At the level of the most severe line left out: the report shows wherever those lines would have.
    logWriter().write(level, std::to_string(leftOut) + " log lines that pages caused were left out; at most " +
                                 std::to_string(kLinesPerMinute) + " are written a minute.\n");
}

PageLines& pageLines() {
    static PageLines lines;
    return lines;
}

}  // namespace Server
