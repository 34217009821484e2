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
// Well above what the server holds serving one 16 MiB request that is refused unparsed (about 50 MB).
constexpr long kPeakBound = 64 * kMiB;
// A request that reaches the bridge is copied on its way (the parameter, its wide text, the decoded token):
// several times its size (about 150 MB for 16 MiB), but no multiple of the nodes it would parse into.
constexpr long kTokenPeakBound = 192 * kMiB;
// Under a sanitizer the figures are the sanitizer's (shadow memory, freed blocks held back): not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kChecksMemory = false;
#else
constexpr bool kChecksMemory = true;
#endif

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
        {"16 MiB of one array", "[" + repeated("0,", kRequestBytes - 3) + "0]", "10"},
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
        if (kChecksMemory) EXPECT_LT(peak, kPeakBound);
    }
    // One reply each: the next request is answered on its own.
    ASSERT_TRUE(page->socket().sendText("{}"));
    EXPECT_EQ(page->next().errCode, "7");
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

// Approval tokens a page hands on for verification: each is parsed as XML, and the parse's nodes are bounded
// before it as the nesting is. Far past the bound: 16 MiB of tokens that make millions of nodes, and a
// million tiny tokens.
TEST_F(CeremonyServer, TokenXmlOfMillionsOfNodesIsRefusedWithoutSwellingTheServer) {
    start();
    const size_t xmlBytes = Server::Limits::kMessageBytes / 4 * 3 - 4096;
    auto approvals = [](const std::string& approvalXml) {
        return R"({"params":{"ApprovalName":"Contract","ApprovalXML":")" + approvalXml + R"("}})";
    };
    auto token = [&](const std::string& open, const std::string& unit, const std::string& close) {
        return Ledrane::base64Encode(open + repeated(unit, xmlBytes - open.size() - close.size()) + close);
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"elements", approvals(token("<signed-approval-token>", "<a/>", "</signed-approval-token>"))},
        {"elements and texts", approvals(token("<signed-approval-token>", "x<a/>", "</signed-approval-token>"))},
        {"attributes", approvals(token("<signed-approval-token ", "b='' ", "/>"))},
        {"a million tokens", approvals(repeated("QUFB_", Server::Limits::kMessageBytes - 128))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = connect();
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->socket().sendText(c.text));
        const Reply r = page->next();
        EXPECT_EQ(r.type, "ERROR");
        const long peak = peakMemory(server_.pid());
        std::cout << "token " << c.name << ": VmHWM " << peak / 1024 << " kB\n";
        if (kChecksMemory) EXPECT_LT(peak, kTokenPeakBound);
    }
    EXPECT_EQ(wholeCeremony(1), "");
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
