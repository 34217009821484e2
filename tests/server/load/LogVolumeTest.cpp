// The log at the level tools/serve.sh sets (errors and notices) says one true thing per event: a start and a
// whole ceremony take a handful of lines, each a line of its own.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/ServerLimits.h"

#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

namespace fs = std::filesystem;

const std::regex kPrefix(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{4}\] [EWNID]: )");

// The log's lines (a sanitizer's report at exit, which is no log line, left out).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, kPrefix)) lines.push_back(line);
    return lines;
}

TEST_F(CeremonyServer, AStartAndACeremonyAtTheNoticeLevelTakeAHandfulOfLines) {
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, "Meridane Halvern\\Loganddetails",
                                                       "LogLevel", "5"));
    start();
    const size_t atStart = linesOf(machine.log()).size();
    EXPECT_EQ(wholeCeremony(1), "");
    EXPECT_EQ(stop(), 0);
    const std::vector<std::string> lines = linesOf(machine.log());
    EXPECT_LE(atStart, 10u) << machine.log();
    EXPECT_LE(lines.size() - atStart, 8u) << machine.log();
    // Where the CDUT came from is said once, and truly: this machine keeps one and names no endpoint.
    EXPECT_EQ(machine.log().find("Failed to download a valid CDUT"), std::string::npos) << machine.log();
    EXPECT_EQ(machine.log().find("Successfully downloaded CDUT"), std::string::npos) << machine.log();
    // Every line is one event: its time stamp starts it, and no other comes in the middle of it.
    for (const std::string& line : lines) {
        std::smatch first;
        ASSERT_TRUE(std::regex_search(line, first, kPrefix));
        EXPECT_EQ(first.position(0), 0) << line;
        EXPECT_FALSE(std::regex_search(line.substr(first.length(0)), kPrefix)) << line;
    }
}

// A page that repeats a bad request, at the notice level, adds a bounded number of lines to the log however
// long it goes on; the server still answers each request, and a new page's lines are logged again.
TEST_F(CeremonyServer, APageRepeatingABadRequestAddsABoundedNumberOfLines) {
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, "Meridane Halvern\\Loganddetails",
                                                       "LogLevel", "5"));
    start();
    const size_t atStart = linesOf(machine.log()).size();
    auto page = connect();
    ASSERT_TRUE(page);   // greeted
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(page->socket().sendText("{}"));
        auto reply = page->socket().receive();
        ASSERT_TRUE(reply) << i;
        ASSERT_NE(reply->find("\"errCode\":\"7\""), std::string::npos) << *reply;
    }
    auto refused = [&] {
        size_t n = 0;
        for (const std::string& line : linesOf(machine.log()))
            n += line.find("The request has none of the members") != std::string::npos;
        return n;
    };
    EXPECT_LE(linesOf(machine.log()).size() - atStart, 30u) << machine.log();
    const size_t firstPage = refused();
    EXPECT_GE(firstPage, 1u);
    EXPECT_LE(firstPage, 25u);
    EXPECT_NE(machine.log().find("further ones are not logged"), std::string::npos);
    // Another page's bad request is logged.
    auto second = connect();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->socket().sendText("{}"));
    ASSERT_TRUE(second->socket().receive());
    page.reset();
    second.reset();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(refused(), firstPage + 1) << machine.log();
}

// Every log file of the server (the log and its rotated copies), oldest first.
std::string allLogFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("meridane-qiv", 0) == 0 && e.path().extension() == ".log")
            files.push_back(e.path());
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        // The log itself is the newest.
        return a.filename() == "meridane-qiv.log" ? false : b.filename() == "meridane-qiv.log" ? true : a < b;
    });
    std::string text;
    for (const auto& f : files) {
        std::ifstream in(f);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

// Pages that connect again and again, each sending junk, share one budget of log lines: the log grows by at
// most that budget however many connections they make, and a line written before them (the start banner) is
// still in the log files after them, with one copy kept and the least size before a rotation.
TEST_F(CeremonyServer, AFloodOfReconnectingPagesCannotWashTheLog) {
    const char* key = "Meridane Halvern\\Loganddetails";
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, key, "LogLevel", "7"));
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, key, "Maxfiles", "1"));
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, key, "Maxfilesize", "100"));
    start();
    const std::string banner = ">>>> Meridane Halvern starts <<<<";
    const size_t atStart = linesOf(allLogFiles(machine.userTemp())).size();
    // Far more lines than the budget at the old limit of 20 lines per connection, in well under a minute.
    constexpr int kPages = 300, kThreads = 6, kJunk = 30;
    std::atomic<int> next{0}, answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (next++ < kPages) {
                auto page = PageClient::connect(port, nullptr, 30);
                if (!page || !page->socket().sendBurst("{}", kJunk)) continue;
                int replies = 0;
                while (replies < kJunk && page->socket().receive()) ++replies;
                answered += replies == kJunk;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), kPages);
    EXPECT_EQ(stop(), 0);
    const std::string after = allLogFiles(machine.userTemp());
    EXPECT_NE(after.find(banner), std::string::npos) << "the start banner was washed out of the log";
    // The budget, the line that says how many were left out, and the server's lines at its stop.
    const size_t grown = linesOf(after).size() - atStart;
    std::cout << "log lines added by " << kPages << " pages: " << grown << ", log files " << after.size() << " bytes\n";
    EXPECT_LE(grown, static_cast<size_t>(Server::Limits::kPageLinesPerMinute) + 5) << after.substr(0, 20000);
    EXPECT_NE(after.find("log lines that pages caused were left out"), std::string::npos);
}

}  // namespace
}  // namespace loadtest
