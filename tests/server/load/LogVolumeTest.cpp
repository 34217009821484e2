// The log at the level tools/serve.sh sets (errors and notices) says one true thing per event: a start and a
// whole ceremony take a handful of lines, each a line of its own.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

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

}  // namespace
}  // namespace loadtest
