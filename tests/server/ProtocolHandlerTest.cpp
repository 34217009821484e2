/*
 * Drives a ProtocolHandler with a fake bridge and a fake update, and checks the replies kept by a
 * recording sink, the calls the bridge saw and the lines logged. A test opens a connection, which
 * sends the VERSION greeting as message 0, and then sends JSON texts, so message counts include
 * that greeting. The fakes, the server state and the handler are shared by the connections of a
 * test, while the assembler, the hash tokens and the ceremony notice belong to one connection. Log
 * output, log mask and page-line budget are process-wide, so tests that change them set them back.
 */
#include "server/core/ProtocolHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/PageErrorLog.h"
#include "server/core/ServerLimits.h"
#include "tests/server/FakeBridge.h"

using namespace Server;
using ServerTest::FakeBridge;
using ServerTest::FakeUpdate;
using ServerTest::RecordingSink;

namespace {

// The handler is given the fixture's own bridge, update and state, so a test can change these
// after SetUp and the handler acts on the new values. They are declared before it and therefore
// outlive it, since members are destroyed in reverse order.
class HandlerTest : public ::testing::Test {
protected:
    FakeBridge bridge;
    FakeUpdate update;
    ServerState state;
    int stops = 0;
    int rotations = 0;
    std::unique_ptr<ProtocolHandler> handler;

    void SetUp() override {
        // The budget for page lines outlives a test; without the reset, lines spent by an earlier
        // test could leave out lines that this one counts.
        pageLines().reset();
        state.fileVersion = "1.0.0.0";
        state.editionText = "Standard";
        HandlerHooks hooks;
        hooks.rotateLog = [this] { ++rotations; };
        hooks.requestStop = [this] { ++stops; };
        handler = std::make_unique<ProtocolHandler>(bridge, update, state, hooks);
    }

    // A deque, because adding at its end leaves references to earlier elements valid: a test can
    // hold one Connection& while it opens more. A vector could move them when it grows.
    std::deque<Connection> connections;
    Connection& conn() { return connections.emplace_back(); }
    // Every connection is closed again at the end, as the library would.
    void TearDown() override {
        for (Connection& c : connections) handler->onClosed(c);
        // Closing must release what the bridge holds for a connection, also when its ceremony was
        // left half done, as many of these tests do.
        EXPECT_EQ(bridge.live, 0);
    }
    int open(Connection& c, RecordingSink& s) { return handler->onEstablished(c, s); }
    // Delivers the text as one whole message, its only piece being marked as the last. A result of
    // 0 keeps the connection, -1 asks for its end.
    int send(Connection& c, RecordingSink& s, const std::string& text) {
        return handler->onReceive(c, s, text.data(), text.size(), true);
    }
    // Sends the requests on a new connection with the debug log captured; the lines it wrote.
    std::vector<std::string> debugLogOf(RecordingSink& s, std::initializer_list<std::string> requests) {
        std::vector<std::string> lines;
        // Capturing starts before the connection is opened, so lines logged while it is
        // established are among those returned.
        logWriter().setOutput([&](std::string_view l) { lines.emplace_back(l); });
        setLogMask(31);
        Connection& c = conn();
        open(c, s);
        for (const auto& r : requests) send(c, s, r);
        // The callback refers to the local vector, so it has to be taken out before the function
        // returns.
        logWriter().setOutput({});
        setLogMask(kLogError);
        return lines;
    }
    // Gives an empty text when nothing was sent, since back() on an empty vector is undefined; a
    // missing reply then shows as a failed comparison.
    static std::string last(const RecordingSink& s) { return s.messages().empty() ? "" : s.messages().back(); }
};

TEST_F(HandlerTest, EstablishedSendsVersionAndRotatesTheLog) {
    Connection& c = conn();
    RecordingSink s;
    EXPECT_EQ(open(c, s), 0);
    EXPECT_EQ(rotations, 1);
    ASSERT_EQ(s.messages().size(), 1u);
    EXPECT_EQ(s.messages()[0], R"({"type":"VERSION","version":"1.0.0.0","edition":"Standard","api":"1.2"})");
}

TEST_F(HandlerTest, UnknownEditionRefusesTheConnection) {
    // SetUp has already built the handler with a valid edition, so the refusal shows that the
    // edition is looked at when a connection opens.
    state.editionText = "Unknown";
    Connection& c = conn();
    RecordingSink s;
    EXPECT_EQ(open(c, s), -1);
    EXPECT_EQ(last(s),
              R"({"type":"ERROR","errMessage":"Meridane Halvern installation is corrupted.","errModule":"meridane-qiv","errCode":"8"})");
}

struct MalformedCase {
    const char* request;
    const char* module;
    int code;
};

class MalformedRequest : public HandlerTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequest, IsAnsweredWithItsErrorAndTheConnectionRecovers) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    EXPECT_EQ(send(c, s, GetParam().request), 0);
    std::string reply = last(s);
    EXPECT_NE(reply.find(std::string("\"errModule\":\"") + GetParam().module + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"errCode\":\"" + std::to_string(GetParam().code) + "\""), std::string::npos) << reply;
    // The bridge must not have been asked for anything: these requests are turned away on their
    // form alone.
    EXPECT_TRUE(bridge.calls.empty());
    // The next well-formed message starts afresh.
    EXPECT_EQ(send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})"), 0);
    // A certificate choice is answered with the INFO and then the fake's two OUT_TOKEN messages,
    // which puts the INFO third from the end.
    EXPECT_EQ(s.messages()[s.messages().size() - 3], R"({"type":"INFO","message" : "Signing Ceremony - Cert chosen: CA" } )");
}

// Text that does not parse is reported for LumoBridge with code 10, and text that parses but has
// unusable contents for meridane-qiv. A certName that is no object, or lacks its sn, gives 1; an
// issuer of the wrong type gives 2 and such an sn gives 3. An empty token and a numeric one both
// give 6. A params that is no object, or has a value that is no string, gives 7, the same code as
// a request with no known member.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedRequest,
    ::testing::Values(MalformedCase{"{}", "meridane-qiv", 7}, MalformedCase{R"({"other":1})", "meridane-qiv", 7},
                      MalformedCase{"[1,2]", "meridane-qiv", 7}, MalformedCase{"   ", "LumoBridge", 10},
                      MalformedCase{"{", "LumoBridge", 10}, MalformedCase{"{} x", "LumoBridge", 10},
                      MalformedCase{R"({"certName":{"issuer":"CA"}})", "meridane-qiv", 1},
                      MalformedCase{R"({"certName":"CA"})", "meridane-qiv", 1},
                      MalformedCase{R"({"certName":{"issuer":5,"sn":"01"}})", "meridane-qiv", 2},
                      MalformedCase{R"({"certName":{"issuer":"CA","sn":1}})", "meridane-qiv", 3},
                      MalformedCase{R"({"inToken":""})", "meridane-qiv", 6},
                      MalformedCase{R"({"inToken":7})", "meridane-qiv", 6},
                      MalformedCase{R"({"params":"x"})", "meridane-qiv", 7},
                      MalformedCase{R"({"params":{"a":1}})", "meridane-qiv", 7}));

// Hostile JSON: each is refused with an error reply, the server survives it, and the connection serves on.
TEST_F(HandlerTest, HostileJsonIsRefusedWithoutHarm) {
    // The third text is well-formed JSON and is refused for its depth alone, one object around
    // 300000 arrays. The last stops right after the serial number, with both of its objects still
    // open.
    const std::string cases[] = {
        std::string(1000000, '['),                                        // nesting past any stack
        std::string(500000, '{') ,                                        // unterminated objects
        std::string("{\"params\":") + std::string(300000, '[') + std::string(300000, ']') + "}",   // deep but valid
        std::string("\"") + std::string(1 << 20, 'a'),                   // a string cut short
        std::string("{\"certName\":{\"issuer\":\"CA\",\"sn\":\"01\"", 36),   // truncated
    };
    for (const auto& text : cases) {
        Connection& c = conn();
        RecordingSink s;
        open(c, s);
        EXPECT_EQ(send(c, s, text), 0) << text.substr(0, 40);
        EXPECT_NE(last(s).find("\"type\":\"ERROR\""), std::string::npos) << text.substr(0, 40);
        // Code 7 can only come from a text that was parsed, so this reply shows that nothing of
        // the refused message is left to spoil the next one.
        send(c, s, "{}");
        EXPECT_NE(last(s).find("\"errCode\":\"7\""), std::string::npos);
    }
}

// n parameters "p0":"", "p1":"", ...
std::string paramList(size_t n) {
    std::string list;
    for (size_t i = 0; i < n; ++i) list += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":\"\"";
    return list;
}

// A request nested deeper than the limit, or of more values, is refused as unparsable before it is parsed;
// one just at the limits is parsed and answered on its merits. Brackets inside strings do not count.
TEST_F(HandlerTest, ARequestPastTheShapeLimitsIsRefusedUnparsed) {
    const size_t limit = Limits::kRequestNesting;
    // Keeps the nesting cases honest: if the text one level too deep could also pass the limit on
    // values, its code 10 would say nothing about nesting.
    ASSERT_LE(limit + 2, Limits::kRequestValues);
    // The outer object is the first level, so params(3) gives {"params":[[]]}. The depth must be
    // at least 1, because depth - 1 is unsigned and would wrap.
    auto params = [](size_t depth) {   // {"params": with the rest of the depth in arrays
        return R"({"params":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // Code 10 means refused before parsing, 7 parsed but without usable contents, and a dash
    // parsed and answered with the certificate list. A params made of arrays thus gives 7 at the
    // limit and 10 one level further. A parameter uses up about two of the permitted values: half
    // the limit in parameters is too many, while two fewer still pass.
    const struct {
        std::string text;
        const char* code;
    } cases[] = {
        {params(limit), "7"},
        {params(limit + 1), "10"},
        {R"({"params":{"a":")" + std::string(1000, '[') + R"("}})", "-"},   // parsed: the certificate list
        {std::string(16 << 20, '['), "10"},
        {"[\"" + std::string(Limits::kRequestValues, ',') + "\"]", "7"},   // commas inside a string do not count
        {R"({"params":{)" + paramList(Limits::kRequestValues / 2 - 2) + "}}", "-"},
        {R"({"params":{)" + paramList(Limits::kRequestValues / 2) + "}}", "10"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.substr(0, 60));
        Connection& c = conn();
        RecordingSink s;
        open(c, s);
        EXPECT_EQ(send(c, s, k.text), 0);
        // The greeting and exactly one reply, whether the request was refused early or served.
        ASSERT_EQ(s.messages().size(), 2u);
        const std::string reply = last(s);
        if (std::string(k.code) == "-")
            EXPECT_NE(reply.find("\"type\":\"CERT_LIST\""), std::string::npos) << reply;
        else
            EXPECT_NE(reply.find(std::string("\"errCode\":\"") + k.code + "\""), std::string::npos) << reply;
    }
}

TEST_F(HandlerTest, PageTextCannotForgeLogLines) {
    // The doubled backslashes send JSON escapes, not raw control characters. They turn into a real
    // line break only when the request is parsed, so parsed values have to be escaped again on
    // their way into the log.
    RecordingSink s;
    const auto lines = debugLogOf(s, {"{\"certName\":{\"issuer\":\"CA\\n[2030/01/01 00:00:00:0000] E: forged\",\"sn\":\"01\"}}",
                                      "{\"params\":{\"a\\r\\nE: forged\":1}}"});
    for (const auto& line : lines) {
        // The first line break found must be the last character, so a captured entry is exactly
        // one line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    bool sawEscaped = false;
    // The line break from the issuer has to appear as the visible text \x0A; this also proves that
    // the issuer was logged at all and not just left out.
    for (const auto& line : lines) sawEscaped |= line.find("CA\\x0A[2030") != std::string::npos;
    EXPECT_TRUE(sawEscaped);
}

TEST_F(HandlerTest, TheDebugLogShowsTheRequestAsThePageSentIt) {
    RecordingSink s;
    const auto lines = debugLogOf(s, {R"({"certName":{"issuer":"C\u0041 \"x\"","sn":"01"}})"});
    ASSERT_GE(s.messages().size(), 2u);
    EXPECT_EQ(s.messages()[1],
              R"({"type":"INFO","message" : "Signing Ceremony - Cert chosen: CA \u0022x\u0022" } )");
    bool sawRequest = false;
    for (const auto& line : lines)
        sawRequest |= line.find(R"(>>> Request: [{"certName":{"issuer":"C\x5Cu0041 \x5C"x\x5C"","sn":"01"}}])") !=
                      std::string::npos;
    EXPECT_TRUE(sawRequest);
}

TEST_F(HandlerTest, ParamsLoadsInOrderAndSendsTheCertificateList) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    EXPECT_EQ(send(c, s, R"({"params":{"ApprovalXML":"<x/>","ApprovalName":"n"}})"), 0);
    // Get_MParameters runs once for each of the two parameters, between Before_Load and
    // After_Load. The list is fetched only after that, and the details once, for the single
    // certificate offered.
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"Before_Load", "Get_MParameters", "Get_MParameters", "After_Load",
                                                      "nbridgeGetCertificateList", "nbridgeGetCertDetails"}));
    // ApprovalXML was sent first but would sort after ApprovalName, so this fails if the
    // parameters are passed on in sorted order.
    EXPECT_EQ(bridge.parameters[0], (std::pair<std::string, std::string>{"ApprovalXML", "<x/>"}));
    EXPECT_EQ(last(s),
              R"({"type":"CERT_LIST","certList" : [ { "issuer" : "Issuer CA" , "sn" : "0A" , "subject" : "Subject CERT-A" , "expirydate" : "2030-01-01" }] })");
}

TEST_F(HandlerTest, OnlyParamsIsHandledWhenAllThreeMembersArrive) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"inToken":"AAA","certName":{"issuer":"CA","sn":"01"},"params":{}})");
    // The text names params last, so its precedence does not depend on position. The token and the
    // choice are ignored, not kept for later: neither of the calls counted below is made.
    EXPECT_EQ(bridge.calls.front(), "Before_Load");
    EXPECT_EQ(std::count(bridge.calls.begin(), bridge.calls.end(), "Res_Hash1"), 0);
    EXPECT_EQ(std::count(bridge.calls.begin(), bridge.calls.end(), "build_calculate_hash_request"), 0);
}

TEST_F(HandlerTest, AMessageInSeveralPiecesIsParsedOnceWhenComplete) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    std::string text = R"({"certName":{"issuer":"CA","sn":"01"}})";
    // Fragments are counted, not whole messages, so even the beginning of a premature reply would
    // be noticed. The first piece of 5 bytes ends inside the name certName.
    size_t before = s.fragments.size();
    EXPECT_EQ(handler->onReceive(c, s, text.data(), 5, false), 0);
    EXPECT_EQ(handler->onReceive(c, s, text.data() + 5, 10, false), 0);
    EXPECT_EQ(s.fragments.size(), before);   // nothing parsed, nothing answered yet
    EXPECT_EQ(handler->onReceive(c, s, text.data() + 15, text.size() - 15, true), 0);
    EXPECT_EQ(std::count(bridge.calls.begin(), bridge.calls.end(), "build_calculate_hash_request"), 1);
}

TEST_F(HandlerTest, AnOversizedMessageIsRefusedAndTheNextOneServed) {
    Connection& c = conn();
    // With a limit of 64 bytes the first piece of 50 fits and the second, which would make 100,
    // does not. The error is sent at that point, without waiting for the end of the message.
    c.assembler = MessageAssembler(64);
    RecordingSink s;
    open(c, s);
    std::string big(50, ' ');
    EXPECT_EQ(handler->onReceive(c, s, big.data(), big.size(), false), 0);
    EXPECT_EQ(handler->onReceive(c, s, big.data(), big.size(), false), 0);
    EXPECT_NE(last(s).find("\"errCode\":\"10\""), std::string::npos);
    size_t answered = s.messages().size();
    // The last piece of the refused message gets no second error, but it does end the discarding,
    // so the {} that follows counts as a new message.
    EXPECT_EQ(handler->onReceive(c, s, big.data(), big.size(), true), 0);   // rest of it: dropped
    EXPECT_EQ(s.messages().size(), answered);
    send(c, s, "{}");
    EXPECT_NE(last(s).find("\"errCode\":\"7\""), std::string::npos);
}

// The flags the fake update reports, and how many soft resets they must lead to.
struct UpdateCase {
    int flags;
    size_t softResets;
};
class UntrustedSigner : public HandlerTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UntrustedSigner, UpdatesOnceRetriesOnceAndResetsOnlyForANewerCertificate) {
    int calls = 0;
    bridge.afterLoadAnswer = [&](std::string& err, int& code, CertInfo&, std::vector<int>& sub) {
        // Only the first attempt reports an untrusted signer. The retry leaves text and code
        // untouched, which counts as success and leads on to the certificate list.
        if (calls++ == 0) {
            err = "untrusted";
            code = 17;
            sub.push_back(5);
        }
    };
    update.answer = UpdateResult{GetParam().flags, 1234};
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"params":{}})");
    EXPECT_EQ(update.runs, 1);
    // The retry takes place whatever the update reports, also with flags of 0, where nothing was
    // adopted.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(update.softResets.size(), GetParam().softResets);
    EXPECT_NE(last(s).find("CERT_LIST"), std::string::npos);
}

// An adopted update alone causes no reset; it takes the flag for a newer certificate as well.
INSTANTIATE_TEST_SUITE_P(Table, UntrustedSigner,
                         ::testing::Values(UpdateCase{0, 0}, UpdateCase{kCdutAdopted, 0},
                                           UpdateCase{kCdutAdopted | kNewerTlsCert, 1}));

TEST_F(HandlerTest, AFailedRetryReportsOnlyItsOwnFindings) {
    bridge.afterLoadAnswer = [](std::string& err, int& code, CertInfo& d, std::vector<int>& sub) {
        err = "untrusted\nsecond line";
        code = 17;
        // The value depends on what the list already holds: an emptied list gets 5, while one
        // still holding the first attempt's 5 would get 6 as well. The single subCode 5 expected
        // below therefore proves that the findings were cleared before the retry.
        sub.push_back(static_cast<int>(sub.size()) + 5);
        d.subject = "CN=Server";
    };
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"params":{}})");
    std::string reply = last(s);
    // Searching backwards from position 0 makes this a test of how the reply begins. Of the
    // two-line error text only the first line reaches the page, and the certificate details are
    // checked only as far as their first name.
    EXPECT_EQ(reply.rfind(R"({"type":"ERROR","errMessage":"untrusted","errModule":"LumoBridge","errCode":"17","subCode":[{"code" : "5"} ],"serverCertDetails":{"Serial number")", 0),
              0u)
        << reply;
}

// Every request gets exactly one reply, and every ERROR carries a text.
TEST_F(HandlerTest, EachRequestGetsOneReplyWithAText) {
    struct Case {
        const char* request;
        const char* expected;
    };
    const Case cases[] = {
        {"{}", R"({"type":"ERROR","errMessage":"The request has none of the members 'params', 'certName' or 'inToken'.","errModule":"meridane-qiv","errCode":"7"})"},
        {"[1]", R"({"type":"ERROR","errMessage":"The request has none of the members 'params', 'certName' or 'inToken'.","errModule":"meridane-qiv","errCode":"7"})"},
        {R"({"params":{"a":"1","bad":"2","c":"3"}})", R"({"type":"ERROR","errMessage":"refused bad","errModule":"LumoBridge","errCode":"21"})"},
        {R"({"inToken":"not base64"})", R"({"type":"ERROR","errMessage":"The token is not a signed hash token in Base64 of this ceremony, or it came already.","errModule":"meridane-qiv","errCode":"6"})"},
    };
    // Stays set for all the cases, but only the third sends a parameter of this name.
    bridge.refusedParameter = "bad";
    for (const Case& k : cases) {
        Connection& c = conn();
        RecordingSink s;
        open(c, s);
        // Starts a ceremony first, so that the bad token below arrives while tokens are expected
        // and is refused for what it is.
        send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
        const size_t before = s.messages().size();
        EXPECT_EQ(send(c, s, k.request), 0);
        ASSERT_EQ(s.messages().size(), before + 1) << k.request;
        EXPECT_EQ(last(s), k.expected);
    }
    // The refused parameter stopped the loading: the one after it was never passed on, nothing was verified.
    EXPECT_EQ(bridge.parameters.back().first, "bad");
    // After_Load is never reached in this test, because the only case that loads parameters stops
    // at the refused one.
    EXPECT_EQ(std::count(bridge.calls.begin(), bridge.calls.end(), "After_Load"), 0);
}

TEST_F(HandlerTest, ACeremonyFinishesWhenAllItsHashTokensArrived) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    auto m = s.messages();
    // The greeting, the INFO about the choice and one OUT_TOKEN for each of the two tokens the
    // fake hands out. The ceremony then waits for as many hash tokens.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2], R"({"type":"OUT_TOKEN","outToken":"T1"})");
    EXPECT_EQ(m[3], R"({"type":"OUT_TOKEN","outToken":"T2"})");
    send(c, s, R"({"inToken":"H1"})");
    // A token that does not complete the set is stored without a reply, so the count stays at 4.
    EXPECT_EQ(s.messages().size(), 4u);
    send(c, s, R"({"inToken":"H2"})");
    ASSERT_EQ(bridge.finished.size(), 1u);
    // The finish gets the decoded tokens together, in the order they arrived.
    EXPECT_EQ(bridge.finished[0], (std::vector<std::string>{"decoded:H1", "decoded:H2"}));
    EXPECT_EQ(last(s), R"({"type":"SIGNED_TOKEN","signedToken":"SIGNED"})");
    // A completed ceremony uses up one of the 250 that the state starts with.
    EXPECT_EQ(state.remainingCeremonies.load(), 249);
}

// The connection table learns of a ceremony from its own start, steps and end, never from requests as such:
// what each sequence leaves in progress, and how many steps it noticed.
TEST_F(HandlerTest, ACeremonyIsInProgressFromItsStartToItsEnd) {
    const std::string params = R"({"params":{}})", certName = R"({"certName":{"issuer":"CA","sn":"01"}})";
    // A successful load, a certificate choice and an accepted token that leaves others outstanding
    // each add one step; an end adds none. The finished case therefore has four requests but three
    // steps: load, choice and H1, while H2 ends the ceremony. Refused requests neither add a step
    // nor end what is in progress.
    const struct {
        const char* name;
        std::vector<std::string> requests;
        bool listFails, buildFails, finishFails;
        bool inProgress;
        int steps;
    } cases[] = {
        {"the greeting alone", {}, false, false, false, false, 0},
        {"parameters loaded", {params}, false, false, false, true, 1},
        {"parameters failed", {params}, true, false, false, false, 0},
        {"a certificate chosen", {params, certName}, false, false, false, true, 2},
        {"a choice that failed", {params, certName}, false, true, false, false, 1},
        {"one of two hash tokens", {certName, R"({"inToken":"H1"})"}, false, false, false, true, 2},
        {"junk and refused tokens between steps", {certName, "{}", "[", R"({"inToken":""})"}, false, false, false,
         true, 1},
        {"finished", {params, certName, R"({"inToken":"H1"})", R"({"inToken":"H2"})"}, false, false, false, false, 3},
        {"a finish that failed", {certName, R"({"inToken":"H1"})", R"({"inToken":"H2"})"}, false, false, true, false,
         2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // All three are set in both directions, because the cases share one bridge and a failure
        // left on would carry over into the next.
        bridge.listResult = k.listFails ? 107 : 0;
        bridge.buildOk = !k.buildFails;
        bridge.finishError = k.finishFails ? "bad hash token" : "";
        Connection& c = conn();
        bool inProgress = false;
        int steps = 0;
        // Called with true when a ceremony starts or moves on and with false when it ends, so the
        // latest value tells whether one is in progress.
        c.ceremonyNotice = [&](bool moved) {
            inProgress = moved;
            steps += moved ? 1 : 0;
        };
        RecordingSink s;
        open(c, s);
        for (const auto& r : k.requests) send(c, s, r);
        EXPECT_EQ(inProgress, k.inProgress);
        EXPECT_EQ(steps, k.steps);
        // The callback refers to variables of this pass, but the connection lives until TearDown
        // closes it. Left in place, it could be called after they are gone.
        c.ceremonyNotice = nullptr;
    }
}

TEST_F(HandlerTest, TwoConnectionsNeverMixTheirHashTokens) {
    Connection& a = conn();
    Connection& b = conn();
    RecordingSink sa, sb;
    open(a, sa);
    open(b, sb);
    send(a, sa, R"({"certName":{"issuer":"CA","sn":"01"}})");
    send(b, sb, R"({"certName":{"issuer":"CA","sn":"02"}})");
    send(a, sa, R"({"inToken":"A1"})");
    send(b, sb, R"({"inToken":"B1"})");
    // Two tokens have arrived by now, one on each connection. A store shared between them would
    // take these for a full set and finish with a mixture.
    EXPECT_TRUE(bridge.finished.empty());
    send(a, sa, R"({"inToken":"A2"})");
    ASSERT_EQ(bridge.finished.size(), 1u);
    EXPECT_EQ(bridge.finished[0], (std::vector<std::string>{"decoded:A1", "decoded:A2"}));
    send(b, sb, R"({"inToken":"B2"})");
    ASSERT_EQ(bridge.finished.size(), 2u);
    EXPECT_EQ(bridge.finished[1], (std::vector<std::string>{"decoded:B1", "decoded:B2"}));
}

TEST_F(HandlerTest, ANewCertificateChoiceDropsTheTokensOfTheOldCeremony) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    send(c, s, R"({"inToken":"OLD"})");
    // Choosing the same certificate again still starts a new ceremony. If OLD were kept, N1 would
    // complete the set of two and the finish would get a token of the abandoned ceremony.
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    send(c, s, R"({"inToken":"N1"})");
    send(c, s, R"({"inToken":"N2"})");
    ASSERT_EQ(bridge.finished.size(), 1u);
    EXPECT_EQ(bridge.finished[0], (std::vector<std::string>{"decoded:N1", "decoded:N2"}));
}

TEST_F(HandlerTest, AFailedFinishIsReportedAndTheTokensAreDropped) {
    // With a single token handed out, the first hash token already completes the set and leads to
    // the finish.
    bridge.outTokens = {"T1"};
    bridge.finishError = "bad hash token";
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    send(c, s, R"({"inToken":"H1"})");
    EXPECT_EQ(last(s), R"({"type":"ERROR","errMessage":"bad hash token","errModule":"LumoBridge","errCode":"104"})");
    // The tokens are dropped on failure too, so a later attempt starts from an empty set. The
    // ceremony is also not charged: the number left stays at 250.
    EXPECT_TRUE(c.receivedHashes.empty());
    EXPECT_EQ(state.remainingCeremonies.load(), 250);
}

TEST_F(HandlerTest, TheLastPermittedCeremonyStopsTheServerAfterItsReply) {
    state.remainingCeremonies = 1;
    bridge.outTokens = {"T1"};
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    send(c, s, R"({"inToken":"H1"})");
    // The page must still get its signed token although this ceremony brings the count to zero.
    // The stop hook only counts here, so the handler itself goes on.
    EXPECT_EQ(last(s), R"({"type":"SIGNED_TOKEN","signedToken":"SIGNED"})");
    EXPECT_EQ(stops, 1);
}

TEST_F(HandlerTest, AFailedWriteClosesTheConnection) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    // Fragments are numbered from 0, so their present count is the number of the next one: the
    // greeting has gone out and the first write of the coming reply fails.
    s.failAt = static_cast<int>(s.fragments.size());
    EXPECT_EQ(send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})"), -1);
}

TEST_F(HandlerTest, BridgeFailuresBecomeErrorReplies) {
    bridge.listResult = 107;
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"params":{}})");
    EXPECT_EQ(last(s), R"({"type":"ERROR","errMessage":"list failed","errModule":"LumoBridge","errCode":"107"})");
    bridge.buildOk = false;
    // The list still fails at this point, but a certificate choice does not ask for it, so the
    // error comes from the build. It also shows that the connection serves on after a failed
    // request.
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    EXPECT_EQ(last(s), R"({"type":"ERROR","errMessage":"cannot build","errModule":"LumoBridge","errCode":"105"})");
}

// A failure the bridge reports without a text still tells the page what failed.
TEST_F(HandlerTest, BridgeFailuresWithoutATextGetOne) {
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    // The PEM-files library had nothing to offer (11, no text).
    bridge.listResult = 11;
    bridge.listError.clear();
    send(c, s, R"({"params":{}})");
    EXPECT_EQ(last(s),
              R"({"type":"ERROR","errMessage":"This document requires you to sign with a certificate.","errModule":"LumoBridge","errCode":"11"})");
    // The details of a listed certificate cannot be read.
    bridge.listResult = 0;
    // The list has to succeed again for the details to be asked for at all.
    bridge.detailsResult = 20;
    send(c, s, R"({"params":{}})");
    EXPECT_EQ(last(s),
              R"({"type":"ERROR","errMessage":"The details of an offered certificate cannot be read.","errModule":"LumoBridge","errCode":"20"})");
}

}  // namespace

namespace {

// A page that repeats a bad request writes at most the connection's limit of error lines, the bridge's own
// among them, then one line saying the rest is dropped; another connection has lines of its own.
TEST_F(HandlerTest, ThePageCausedErrorLinesOfAConnectionAreLimited) {
    const int limit = PageErrorLog::kLinesPerConnection;
    std::vector<std::string> lines;
    logWriter().setOutput([&](std::string_view l) { lines.emplace_back(l); });
    setLogMask(kLogError);
    auto dropped = [&] {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("further ones are not logged") != std::string::npos;
        });
    };
    // Each {} causes one error line. Up to the limit all of them are written; past it one closing
    // line is added, so limit + 1 requests and 50 times the limit both leave limit + 1 lines.
    const struct {
        int requests;
        long logged;
    } cases[] = {{limit - 1, limit - 1}, {limit, limit}, {limit + 1, limit + 1}, {50 * limit, limit + 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.requests);
        lines.clear();
        pageLines().reset();   // a budget of its own for each case
        Connection& c = conn();
        RecordingSink s;
        open(c, s);
        for (int i = 0; i < k.requests; ++i) send(c, s, "{}");
        EXPECT_EQ(static_cast<long>(lines.size()), k.logged);
        EXPECT_EQ(dropped(), k.requests > limit ? 1 : 0);
        // Every request is still answered.
        EXPECT_EQ(s.messages().size(), static_cast<size_t>(k.requests) + 1);
    }
    // Lines the bridge writes while it serves the request count too.
    bridge.afterLoadAnswer = [](std::string& err, int& code, CertInfo&, std::vector<int>&) {
        // Written from inside the bridge while a page's request is served, so it is charged to
        // that connection just like the handler's own error line.
        appLog(kLogError, "| QIV CORE | the token's signature does not verify\n");
        err = "refused";
        code = 21;
    };
    lines.clear();
    pageLines().reset();
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    for (int i = 0; i < 5 * limit; ++i) send(c, s, R"({"params":{"a":"b"}})");
    EXPECT_EQ(static_cast<long>(lines.size()), limit + 1);
    EXPECT_EQ(dropped(), 1);
    // Outside any page's request the server's own errors are not limited.
    for (int i = 0; i < 2 * limit; ++i) appLog(kLogError, "the server's own error\n");
    // The limit + 1 lines of the connection plus 2 * limit of the server's own, with none left
    // out.
    EXPECT_EQ(static_cast<long>(lines.size()), 3 * limit + 1);
    logWriter().setOutput({});
    setLogMask(kLogError);
}

// Once the pages' budget is spent, their lines are left out, but how a ceremony ended (completed or failed at
// its finish) and the update a request runs are the server's own lines and always written.
TEST_F(HandlerTest, ACeremonysOutcomeIsLoggedWhenThePagesBudgetIsSpent) {
    std::vector<std::string> lines;
    logWriter().setOutput([&](std::string_view l) { lines.emplace_back(l); });
    setLogMask(kLogError | kLogNotice);
    auto logged = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    for (int i = 0; i < PageLines::kLinesPerMinute; ++i) {
        // A new connection each round, because a single one would run into its own limit and fall
        // silent. An opened connection that sends a bad request writes at least one line, so this
        // many rounds use up the shared budget.
        Connection& flood = conn();
        RecordingSink s;
        open(flood, s);
        send(flood, s, "{}");
    }
    // Drops the lines of the flood, so that the counts below cover only the two ceremonies that
    // follow.
    lines.clear();
    bridge.outTokens = {"T1"};
    update.onRun = [] { appLog(kLogError, "the update's own line\n"); };
    bridge.afterLoadAnswer = [&](std::string&, int& code, CertInfo&, std::vector<int>&) {
        // Once the update has run the code stays untouched, so the retry succeeds and the ceremony
        // can go on.
        if (update.runs == 0) code = 17;   // an untrusted signer: the server updates once and retries
    };
    Connection& c = conn();
    RecordingSink s;
    open(c, s);
    send(c, s, R"({"params":{"a":"b"}})");
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    send(c, s, R"({"inToken":"H1"})");
    // Set between the two ceremonies, so the first completes and the second fails at its finish,
    // and both outcomes have to appear in one log.
    bridge.finishError = "bad hash token";
    send(c, s, R"({"certName":{"issuer":"CA","sn":"01"}})");
    send(c, s, R"({"inToken":"H1"})");
    EXPECT_EQ(logged("Signing Ceremony is Complete!"), 1);
    // The text in front of the message also checks that the failed finish is logged at the error
    // level.
    EXPECT_EQ(logged("] E: bad hash token"), 1);
    EXPECT_EQ(logged("the update's own line"), 1);
    EXPECT_EQ(logged("Cert chosen"), 0);   // a page's line like any other
    logWriter().setOutput({});
    setLogMask(kLogError);
}

}  // namespace
