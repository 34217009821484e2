// A page that goes away at each step of a ceremony, in each way a page can go: the server keeps serving whole
// ceremonies on new connections and ends cleanly (under the sanitizers: no error, no leak) when asked.
#include <signal.h>

#include <string>
#include <vector>

#include "tests/server/load/CeremonyServer.h"

namespace loadtest {
namespace {

// Runs one server through 21 abandoned visits, seven points of a ceremony times three ways of
// leaving. For each visit driveTo plays the page's side up to the step, leave ends the connection,
// and a whole ceremony on a new connection must then succeed. The server is started once and
// stopped after the last visit, so whatever a visit leaves behind meets the later ones and the
// final stop.
enum class Step {
    afterGreeting,
    midParamsFrame,
    afterParams,
    afterInfo,
    afterSomeOutTokens,
    afterSomeInTokens,
    midInTokenFrame,
};

enum class Leave { closeFrame, socketClose, reset };

// Three leaves both partial steps something undone: two OUT_TOKENs unread after the first, one
// inToken unsent after the second.
constexpr int kApprovals = 3;

std::string paramsMessage(const std::string& approvalXml) {
    return R"({"params":{"ApprovalXML":")" + testsupport::ceremony::jsonText(approvalXml) +
           R"(","ApprovalName":"Contract"}})";
}

// Drives `page` up to `step`; empty when every reply on the way was the expected one.
std::string driveTo(Step step, PageClient& page, Ledrane::Ceremony& product, X509* cert) {
    if (step == Step::afterGreeting) return "";
    if (step == Step::midParamsFrame) {
        // Only half of the message goes out, so the page leaves while the server still waits for
        // the rest.
        const std::string message = paramsMessage(product.approvalXml(kApprovals));
        return page.socket().sendTextPrefix(message, message.size() / 2) ? "" : "cannot send";
    }
    const Reply list = page.sendParams(product.approvalXml(kApprovals));
    if (list.type != "CERT_LIST") return "params: " + list.type + " " + list.errCode;
    if (step == Step::afterParams) return "";
    page.socket().sendText(R"({"certName":{"issuer":")" +
                           testsupport::ceremony::jsonText(testsupport::ceremony::issuerCommonName(cert)) +
                           R"(","sn":")" + testsupport::ceremony::serialText(cert) + R"("}})");
    if (page.next().type != "INFO") return "no INFO";
    if (step == Step::afterInfo) return "";
    std::vector<std::string> out;
    // Reads one token for afterSomeOutTokens; the later steps need all three, since the answer is
    // made from the full list.
    for (int i = 0; i < (step == Step::afterSomeOutTokens ? 1 : kApprovals); ++i) {
        const Reply r = page.next();
        if (r.type != "OUT_TOKEN") return "OUT_TOKEN " + std::to_string(i) + ": " + r.type;
        out.push_back(r.outToken);
    }
    if (step == Step::afterSomeOutTokens) return "";
    const std::vector<std::string> hashTokens = product.answer(out);
    page.socket().sendText(R"({"inToken":")" + hashTokens[0] + R"("})");
    if (step == Step::afterSomeInTokens) {
        page.socket().sendText(R"({"inToken":")" + hashTokens[1] + R"("})");
        return "";
    }
    // Only midInTokenFrame gets here: its first inToken went out whole, the second is cut after a
    // third of its length.
    const std::string cut = R"({"inToken":")" + hashTokens[1] + R"("})";
    return page.socket().sendTextPrefix(cut, cut.size() / 3) ? "" : "cannot send";
}

void leave(Leave how, std::unique_ptr<PageClient>& page) {
    switch (how) {
        case Leave::closeFrame: page->socket().sendClose(1000); break;
        case Leave::socketClose: break;   // the socket closes without a good-bye
        case Leave::reset: page->socket().abort(); break;
    }
    // Destroys the client in all three cases and leaves the caller's pointer null; for socketClose
    // this is the whole departure.
    page.reset();
}

TEST_F(CeremonyServer, APageLeavingAtAnyStepLeavesTheServerServingWholeCeremonies) {
    const struct {
        const char* name;
        Step step;
    } steps[] = {
        {"after the greeting", Step::afterGreeting},
        {"in the middle of the params frame", Step::midParamsFrame},
        {"after the certificate list", Step::afterParams},
        {"after INFO", Step::afterInfo},
        {"after one of three OUT_TOKENs", Step::afterSomeOutTokens},
        {"after two of three inTokens", Step::afterSomeInTokens},
        {"in the middle of an inToken frame", Step::midInTokenFrame},
    };
    const struct {
        const char* name;
        Leave how;
    } ways[] = {{"close frame", Leave::closeFrame}, {"socket closed", Leave::socketClose}, {"reset", Leave::reset}};

    start();
    for (const auto& s : steps)
        for (const auto& w : ways) {
            SCOPED_TRACE(std::string(s.name) + ", " + w.name);
            auto page = connect();
            ASSERT_TRUE(page);
            Ledrane::Ceremony product(serverKey(), {});
            // A visit that fell short of its step would test another case, so it ends the test.
            ASSERT_EQ(driveTo(s.step, *page, product, pki().user.cert.get()), "");
            leave(w.how, page);
            EXPECT_EQ(wholeCeremony(2), "");
            // Without a live server every later combination would fail too, hence an assertion
            // that stops here.
            ASSERT_TRUE(server_.alive());
        }
    EXPECT_EQ(stop(), 0);
    // Read after the stop, because leaks are reported when the process exits.
    EXPECT_EQ(crashTraces(), "");
}

}  // namespace
}  // namespace loadtest
