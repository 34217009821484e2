#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/PageErrorLog.h"
#include "server/core/PageLineBudget.h"

using namespace Server;
using namespace std::chrono_literals;

namespace {

// A window of a minute with three lines: the fourth and later are counted, and their number comes out once,
// when their window is over; the next line opens a new window.
TEST(PageLineBudget, LetsSoManyLinesAMinuteAndReportsTheRestOnceTheirMinuteIsOver) {
    PageLineBudget budget(3, 1min);
    const auto t0 = PageLineBudget::Clock::time_point{} + 1h;
    enum Op { Admit, Take, TakeAll };
    const struct {
        std::chrono::seconds at;
        Op op;
        uint64_t want;   // Admit: 1 admitted, 0 left out; Take: the number reported
    } steps[] = {
        {0s, Admit, 1},  {0s, Admit, 1},   {1s, Admit, 1},  {2s, Admit, 0},  {30s, Admit, 0},
        {59s, Take, 0},                                     // the window is still open
        {60s, Take, 2},  {60s, Take, 0},                    // once, when it is over
        {61s, Admit, 1}, {100s, Admit, 1}, {110s, Admit, 1}, {115s, Admit, 0},
        {121s, Admit, 1},                                   // the window of 61 s is over: a new one starts
        {122s, Take, 1},
        {130s, Admit, 1}, {131s, Admit, 1}, {132s, Admit, 0}, {133s, TakeAll, 1},   // at the stop: all of them
        {200s, Take, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.at.count()) + " s, op " + std::to_string(s.op));
        const auto now = t0 + s.at;
        switch (s.op) {
            case Admit: EXPECT_EQ(budget.admit(now), s.want == 1); break;
            case Take: EXPECT_EQ(budget.takeLeftOut(now), s.want); break;
            case TakeAll: EXPECT_EQ(budget.takeAllLeftOut(), s.want); break;
        }
    }
}

class PageLinesOnAClock : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    PageLineBudget::Clock::time_point now = PageLineBudget::Clock::time_point{} + 1h;
    void SetUp() override {
        logWriter().setOutput([this](std::string_view l) { lines.emplace_back(l); });
        setLogMask(kLogError | kLogWarning | kLogNotice);
        pageLines().reset([this] { return now; });
    }
    void TearDown() override {
        pageLines().reset();
        logWriter().setOutput({});
        setLogMask(kLogError);
    }
    long count(const std::string& text) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

// Many connections' lines share one budget; the server's own lines, also those written while a page is
// served, are never left out; the report of what was left out comes once the minute is over, at the level
// of the most severe line it stands for.
TEST_F(PageLinesOnAClock, AllPagesShareOneBudgetAndTheServersOwnLinesAreNeverLeftOut) {
    const int budget = PageLines::kLinesPerMinute;
    std::vector<PageErrorLog> connections(3 * budget);
    for (PageErrorLog& c : connections) {
        const PageErrorScope page(c);
        logPageLine(kLogNotice, "Socket connection has been established\n");
        appLog(kLogError, "a refused request\n");
        const ServerLineScope own;
        appLog(kLogNotice, "Signing Ceremony is Complete!\n");
    }
    appLog(kLogNotice, "the server's own line\n");
    EXPECT_EQ(count("Socket connection") + count("a refused request"), budget);
    EXPECT_EQ(count("Signing Ceremony is Complete!"), 3 * budget);
    EXPECT_EQ(count("the server's own line"), 1);
    const std::string report = "log lines that pages caused were left out; at most " + std::to_string(budget);
    now += 59s;
    pageLines().reportLeftOut();
    EXPECT_EQ(count(report), 0);
    now += 1s;
    pageLines().reportLeftOut();
    pageLines().reportLeftOut();
    ASSERT_EQ(count(report), 1);
    EXPECT_NE(lines.back().find("] E: " + std::to_string(5 * budget) + " " + report), std::string::npos)
        << lines.back();
    // A new minute, a new budget.
    lines.clear();
    logPageLine(kLogWarning, "a page's line\n");
    EXPECT_EQ(count("a page's line"), 1);
}

TEST_F(PageLinesOnAClock, ALongPageLineIsCutAndTheServersOwnIsNot) {
    const std::string longText(5 * PageLines::kLineBytes, 'x');
    logPageLine(kLogError, longText + "\n");
    appLog(kLogError, "%s\n", longText.c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LT(lines[0].size(), PageLines::kLineBytes + 64);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "...\n");
    EXPECT_GT(lines[1].size(), longText.size());
}

// The stop reports what the current minute left out.
TEST_F(PageLinesOnAClock, TheStopReportsWhatTheCurrentMinuteLeftOut) {
    for (int i = 0; i < PageLines::kLinesPerMinute + 2; ++i) logPageLine(kLogNotice, "a page's line\n");
    pageLines().reportLeftOut();
    EXPECT_EQ(count("left out"), 0);
    pageLines().reportLeftOut(true);
    ASSERT_EQ(count("left out"), 1);
    EXPECT_NE(lines.back().find("] N: 2 log lines"), std::string::npos) << lines.back();
}

}  // namespace
