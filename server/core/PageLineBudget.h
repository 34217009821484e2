#pragma once
// One budget for the log lines that all pages together cause: so many a window (a minute), whatever the
// number of connections; the lines past it are counted, and their number is reported once the window is
// over. Pure: the caller passes the time.
#include <chrono>
#include <cstdint>

namespace Server {

class PageLineBudget {
public:
    using Clock = std::chrono::steady_clock;

    PageLineBudget(int linesPerWindow, Clock::duration window) : limit_(linesPerWindow), window_(window) {}

    // Whether a page's line may be written at `now`; one that may not is counted as left out. A window
    // starts with the first line after the last one ended.
    bool admit(Clock::time_point now);
    // The lines left out in windows that are over by `now`; the count starts again. 0 while the window of
    // the lines left out is still open, so the report comes at most once a window.
    uint64_t takeLeftOut(Clock::time_point now);
    // The lines left out so far, the open window's included (at the server's stop).
    uint64_t takeAllLeftOut();
    int limit() const { return limit_; }

private:
    void closeWindowIfOver(Clock::time_point now);

    int limit_;
    Clock::duration window_;
    bool open_ = false;
    Clock::time_point start_{};
    int used_ = 0;
    uint64_t leftOut_ = 0;   // in the open window
    uint64_t due_ = 0;       // in windows that are over, not yet reported
};

}  // namespace Server
