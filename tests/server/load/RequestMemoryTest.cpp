// What one request makes the server hold is bounded before the parse: a request nested past the limit, or
// of more values than the limit, is refused unparsed, and the token XML a request carries is bounded the same
// way. The server's peak memory
// (VmHWM) is read from /proc after each request.
#include <fstream>
#include <string>

#include "server/core/ServerLimits.h"
#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

constexpr long kMiB = 1024 * 1024;
// Far above what the server holds serving one 16 MiB request (its input, the copy it parses in place).
constexpr long kPeakBound = 64 * kMiB;

// The process's peak resident memory in bytes; 0 when it cannot be read.
long peakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    return 0;
}

// A text of `bytes` bytes made of `unit` repeated (cut at the end).
std::string repeated(const std::string& unit, size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
}

TEST_F(CeremonyServer, DeepOrVastRequestsAreRefusedWithoutSwellingTheServer) {
    start();
    const size_t limit = Server::Limits::kRequestNesting;
    const size_t kRequestBytes = Server::Limits::kMessageBytes;
    const struct {
        const char* name;
        std::string text;
        const char* errCode;
    } cases[] = {
        {"16 MiB of [", std::string(kRequestBytes, '['), "10"},
        {"16 MiB of {\"a\":", repeated(R"({"a":)", kRequestBytes), "10"},
        {"nested at the limit", R"({"params":)" + std::string(limit - 1, '[') + std::string(limit - 1, ']') + "}",
         "7"},
        {"nested just past the limit",
         R"({"params":)" + std::string(limit, '[') + std::string(limit, ']') + "}", "10"},
        // Flat, but of millions of values: the same refusal.
        {"16 MiB of one array", "[" + repeated("0,", kRequestBytes - 2) + "0]", "10"},
        {"16 MiB of parameters", R"({"params":{)" + repeated(R"("a":"",)", kRequestBytes - 16) + R"("a":""}})",
         "10"},
    };
    auto page = connect();
    ASSERT_TRUE(page);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(page->socket().sendText(c.text));
        const Reply r = page->next();
        EXPECT_EQ(r.type, "ERROR");
        EXPECT_EQ(r.errCode, c.errCode) << r.errMessage;
        const long peak = peakMemory(server_.pid());
        std::cout << c.name << ": VmHWM " << peak / 1024 << " kB\n";
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kPeakBound);
    }
    // One reply each: the next request is answered on its own.
    ASSERT_TRUE(page->socket().sendText("{}"));
    EXPECT_EQ(page->next().errCode, "7");
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
