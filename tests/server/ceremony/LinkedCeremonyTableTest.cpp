// The "execute" protocol over the linked bridge and the real exports: every request in every state of a
// ceremony is answered, and an error always says what failed.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/Services.h"
#include "server/bridge/LinkedBridge.h"
#include "server/core/ProtocolHandler.h"
#include "tests/project/xol/control/ceremony/CeremonyTestSupport.h"
#include "tests/server/FakeBridge.h"
#include "tests/support/ceremony/CeremonyPki.h"

namespace {

using namespace Server;
using ServerTest::FakeUpdate;
using ServerTest::RecordingSink;

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// "TYPE" for a reply, "ERROR:code" for an error; an error without a text is flagged.
std::string kindOf(const std::string& reply) {
    rapidjson::Document d;
    d.Parse(reply.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("type")) return "unparsable";
    const std::string type = d["type"].GetString();
    if (type != "ERROR") return type;
    const std::string message = d.HasMember("errMessage") ? d["errMessage"].GetString() : "";
    return (message.empty() ? "ERROR-without-text:" : "ERROR:") + std::string(d["errCode"].GetString());
}

enum class State { Fresh, AfterParams, AfterCertName, MidFinish, AfterFinish };
enum class Request { Params, CertName, OwnToken, SentToken, ForeignToken, NotBase64, NotAHashToken, BareHashToken, Empty };

class LinkedCeremony : public ceremonytest::CeremonyTest {
protected:
    LinkedBridge bridge;
    FakeUpdate update;
    ServerState state;
    std::unique_ptr<ProtocolHandler> handler;
    Connection connection;
    RecordingSink sink;
    std::unique_ptr<Ledrane::Ceremony> server;
    std::string approvals;
    std::vector<std::string> hashTokens;  // the stand-in server's answers to the last OUT_TOKEN replies
    std::string foreignHashToken;         // a real hash token of another ceremony

    void SetUp() override {
        CeremonyTest::SetUp();
        state.fileVersion = "1.0.0.0";
        state.editionText = "Standard";
        handler = std::make_unique<ProtocolHandler>(bridge, update, state, HandlerHooks{});
        server = std::make_unique<Ledrane::Ceremony>(ceremonytest::serverKey(), Ledrane::CeremonyOptions{});
        approvals = server->approvalXml(2);
        // A ceremony of its own on another connection gives a hash token that belongs to no one here.
        Connection other;
        RecordingSink otherSink;
        handler->onEstablished(other, otherSink);
        send(other, otherSink, paramsRequest());
        send(other, otherSink, certNameRequest());
        foreignHashToken = server->answer(outTokensOf(otherSink)).front();
        handler->onClosed(other);
        ASSERT_EQ(handler->onEstablished(connection, sink), 0);
    }
    void TearDown() override {
        handler->onClosed(connection);
        CeremonyTest::TearDown();
    }

    std::string paramsRequest() const {
        return R"({"params":{"ApprovalXML":)" + jsonText(approvals) + R"(,"ApprovalName":"Contract"}})";
    }
    static std::string certNameRequest() {
        X509* cert = ceremonytest::testPki().user.cert.get();
        return R"({"certName":{"issuer":)" + jsonText(testsupport::ceremony::issuerCommonName(cert)) +
               R"(,"sn":)" + jsonText(testsupport::ceremony::serialText(cert)) + "}}";
    }
    static std::string inTokenRequest(const std::string& token) { return R"({"inToken":)" + jsonText(token) + "}"; }

    static std::vector<std::string> outTokensOf(const RecordingSink& s) {
        std::vector<std::string> out;
        for (const auto& m : s.messages()) {
            rapidjson::Document d;
            d.Parse(m.c_str());
            if (d.IsObject() && std::string(d["type"].GetString()) == "OUT_TOKEN") out.push_back(d["outToken"].GetString());
        }
        return out;
    }

    int send(Connection& c, RecordingSink& s, const std::string& text) {
        return handler->onReceive(c, s, text.data(), text.size(), true);
    }
    // The kinds of the replies to one request, joined with spaces.
    std::string request(const std::string& text) {
        const size_t before = sink.messages().size();
        EXPECT_EQ(send(connection, sink, text), 0) << text;
        const auto messages = sink.messages();
        std::string kinds;
        for (size_t i = before; i < messages.size(); ++i) kinds += (kinds.empty() ? "" : " ") + kindOf(messages[i]);
        return kinds;
    }
    // A new connection brought to a state of the ceremony.
    void reach(State target) {
        handler->onClosed(connection);
        connection = Connection();
        sink = RecordingSink();
        hashTokens.clear();
        ASSERT_EQ(handler->onEstablished(connection, sink), 0);
        if (target == State::Fresh) return;
        ASSERT_EQ(request(paramsRequest()), "CERT_LIST");
        if (target == State::AfterParams) return;
        ASSERT_EQ(choose(), "INFO OUT_TOKEN OUT_TOKEN");
        if (target == State::AfterCertName) return;
        ASSERT_EQ(request(inTokenRequest(hashTokens[0])), "");
        if (target == State::MidFinish) return;
        ASSERT_EQ(request(inTokenRequest(hashTokens[1])), "SIGNED_TOKEN");
    }

    std::string requestText(Request r, State state) const {
        switch (r) {
            case Request::Params: return paramsRequest();
            case Request::CertName: return certNameRequest();
            case Request::OwnToken:
                // The next of this ceremony's own answers (the first before any was sent).
                return inTokenRequest(hashTokens.empty() ? foreignHashToken
                                                         : hashTokens[state == State::MidFinish ? 1 : 0]);
            // The token this ceremony already counted, once more.
            case Request::SentToken: return inTokenRequest(hashTokens.empty() ? foreignHashToken : hashTokens[0]);
            case Request::ForeignToken: return inTokenRequest(foreignHashToken);
            case Request::NotBase64: return inTokenRequest("<signed-hash-token/>");
            case Request::NotAHashToken:
                return inTokenRequest(base64Of("<signed-approval-token><payload/></signed-approval-token>"));
            case Request::BareHashToken: return inTokenRequest(base64Of("<signed-hash-token/>"));
            case Request::Empty: return inTokenRequest("");
        }
        return {};
    }
    static std::string base64Of(const std::string& text) {
        const Meridane::Util::ByteBuffer bytes(text.data(), static_cast<int>(text.size()));
        const auto encoded = Meridane::Util::base64_encode(bytes);
        return std::string(encoded.ansi(), static_cast<size_t>(encoded.ansi_length()));
    }

    // After a certificate choice: the stand-in server answers the OUT_TOKEN replies just sent.
    std::string choose() {
        const size_t before = sink.messages().size();
        const std::string kinds = request(certNameRequest());
        RecordingSink latest;
        const auto messages = sink.messages();
        for (size_t i = before; i < messages.size(); ++i) latest.write(messages[i], FrameKind::Text, true);
        const auto out = outTokensOf(latest);
        if (!out.empty()) hashTokens = server->answer(out);
        return kinds;
    }
};

struct Row {
    State state;
    Request request;
    const char* expected;  // reply kinds in order; "" for none (a hash token that is not the last)
};

TEST_F(LinkedCeremony, EveryRequestInEveryStateIsAnswered) {
    const Row rows[] = {
        {State::Fresh, Request::Params, "CERT_LIST"},
        {State::Fresh, Request::CertName, "INFO ERROR:102"},
        {State::Fresh, Request::ForeignToken, "ERROR:9"},
        {State::Fresh, Request::NotBase64, "ERROR:9"},
        {State::Fresh, Request::Empty, "ERROR:6"},
        {State::AfterParams, Request::Params, "CERT_LIST"},
        {State::AfterParams, Request::CertName, "INFO OUT_TOKEN OUT_TOKEN"},
        {State::AfterParams, Request::ForeignToken, "ERROR:9"},
        {State::AfterParams, Request::NotBase64, "ERROR:9"},
        {State::AfterParams, Request::NotAHashToken, "ERROR:9"},
        {State::AfterCertName, Request::Params, "CERT_LIST"},
        {State::AfterCertName, Request::CertName, "INFO OUT_TOKEN OUT_TOKEN"},
        {State::AfterCertName, Request::OwnToken, ""},
        // Hash tokens of another ceremony, and hash tokens without all of their elements, take no place.
        {State::AfterCertName, Request::ForeignToken, "ERROR:6"},
        {State::AfterCertName, Request::BareHashToken, "ERROR:6"},
        {State::AfterCertName, Request::NotBase64, "ERROR:6"},
        {State::AfterCertName, Request::NotAHashToken, "ERROR:6"},
        {State::AfterCertName, Request::Empty, "ERROR:6"},
        {State::MidFinish, Request::Params, "CERT_LIST"},
        {State::MidFinish, Request::CertName, "INFO OUT_TOKEN OUT_TOKEN"},
        {State::MidFinish, Request::OwnToken, "SIGNED_TOKEN"},
        // A token counts once, and only for the ceremony it answers.
        {State::MidFinish, Request::SentToken, "ERROR:6"},
        {State::MidFinish, Request::ForeignToken, "ERROR:6"},
        {State::MidFinish, Request::BareHashToken, "ERROR:6"},
        {State::MidFinish, Request::NotBase64, "ERROR:6"},
        {State::MidFinish, Request::NotAHashToken, "ERROR:6"},
        {State::AfterFinish, Request::Params, "CERT_LIST"},
        {State::AfterFinish, Request::CertName, "INFO OUT_TOKEN OUT_TOKEN"},
        {State::AfterFinish, Request::OwnToken, "ERROR:9"},
        {State::AfterFinish, Request::NotBase64, "ERROR:9"},
        {State::AfterFinish, Request::Empty, "ERROR:6"},
    };
    for (const Row& row : rows) {
        reach(row.state);
        if (HasFatalFailure()) return;
        const std::string text = requestText(row.request, row.state);
        EXPECT_EQ(request(text), row.expected)
            << "state " << static_cast<int>(row.state) << ", request " << static_cast<int>(row.request);
    }
}

// Junk in the middle of a ceremony takes no place: the page's real tokens still finish it.
TEST_F(LinkedCeremony, JunkMidCeremonyDoesNotSpoilTheRealTokens) {
    reach(State::AfterCertName);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(request(inTokenRequest(hashTokens[0])), "");
    EXPECT_EQ(request(inTokenRequest("bm90IGEgdG9rZW4=")), "ERROR:6");
    EXPECT_EQ(request(inTokenRequest(base64Of("<signed-approval-token/>"))), "ERROR:6");
    EXPECT_EQ(request(inTokenRequest(hashTokens[1])), "SIGNED_TOKEN");
}

// A ceremony's tokens count for that ceremony only, once each: a token sent again, a token of a choice the
// page made before, or of a ceremony that "params" replaced, takes no place, and the real tokens finish.
TEST_F(LinkedCeremony, ATokenCountsOnceAndOnlyForItsOwnCeremony) {
    // The same token three times, then the other one.
    reach(State::AfterCertName);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(request(inTokenRequest(hashTokens[0])), "");
    EXPECT_EQ(request(inTokenRequest(hashTokens[0])), "ERROR:6");
    EXPECT_EQ(request(inTokenRequest(hashTokens[0])), "ERROR:6");
    EXPECT_EQ(request(inTokenRequest(hashTokens[1])), "SIGNED_TOKEN");

    // A second choice: a token answering the first one is stale.
    reach(State::AfterCertName);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> first = hashTokens;
    ASSERT_EQ(choose(), "INFO OUT_TOKEN OUT_TOKEN");
    EXPECT_EQ(request(inTokenRequest(first[1])), "ERROR:6");
    EXPECT_EQ(request(inTokenRequest(hashTokens[0])), "");
    EXPECT_EQ(request(inTokenRequest(hashTokens[1])), "SIGNED_TOKEN");

    // "params" with other approvals after the hash-calculation requests: the old ceremony is no longer pending.
    reach(State::AfterCertName);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> pending = hashTokens;
    approvals = server->approvalXml(1);
    EXPECT_EQ(request(paramsRequest()), "CERT_LIST");
    EXPECT_EQ(request(inTokenRequest(pending[0])), "ERROR:9");
    EXPECT_EQ(request(inTokenRequest(pending[1])), "ERROR:9");
    ASSERT_EQ(choose(), "INFO OUT_TOKEN");
    EXPECT_EQ(request(inTokenRequest(pending[0])), "ERROR:6");
    EXPECT_EQ(request(inTokenRequest(hashTokens[0])), "SIGNED_TOKEN");
}

// PEM-files signing whose library has nothing to offer, over the real exports: the listing says so with its
// code, and a choice afterwards is refused (the store was not on offer).
TEST_F(LinkedCeremony, PemFilesWithNothingToOfferRefusesTheChoice) {
    setHkcu("Meridane Halvern\\PemFilesSigning", "Enabled", "1");
    const std::string folder = std::string(std::getenv("MERIDANE_PFS_DIR")) + "/standin/";
    Korvath::SigCtrl::ceremonyServices().moduleFolder = [folder] { return folder; };
    EXPECT_EQ(request(paramsRequest()), "ERROR:11");
    EXPECT_EQ(request(certNameRequest()), "INFO ERROR:107");
    EXPECT_EQ(request(inTokenRequest(foreignHashToken)), "ERROR:9");
}

// A listed certificate whose details cannot be read, over the real exports: the listing leaves it out, the
// page is offered the others and may choose among them.
TEST_F(LinkedCeremony, ACertificateWhoseDetailsCannotBeReadIsNotOffered) {
    namespace SC = Korvath::SigCtrl;
    const auto store = SC::ceremonyServices().listCertificates;
    SC::ceremonyServices().listCertificates = [store](std::vector<std::string>& certs) {
        const int r = store(certs);
        certs.insert(certs.begin(), base64Of("not a certificate"));
        return r;
    };
    const size_t before = sink.messages().size();
    ASSERT_EQ(request(paramsRequest()), "CERT_LIST");
    rapidjson::Document reply;
    reply.Parse(sink.messages()[before].c_str());
    ASSERT_TRUE(reply.IsObject() && reply.HasMember("certList") && reply["certList"].IsArray());
    ASSERT_EQ(reply["certList"].Size(), 1u);
    EXPECT_EQ(std::string(reply["certList"][0]["sn"].GetString()),
              testsupport::ceremony::serialText(ceremonytest::testPki().user.cert.get()));
    EXPECT_EQ(choose(), "INFO OUT_TOKEN OUT_TOKEN");
    EXPECT_EQ(request(inTokenRequest(hashTokens[0])), "");
    EXPECT_EQ(request(inTokenRequest(hashTokens[1])), "SIGNED_TOKEN");
}

}  // namespace
