/*
 * Tests the WinHTTP-style client against servers run on the loopback address, from plain requests
 * through redirects, size limits, timeouts and handle rules to TLS. Most tests go through fetch,
 * which makes one request from opening the session to reading the headers and returns what came
 * back or the error that stopped it. Limits are set on the session or request handle, but extra
 * trust anchors are set for the whole process and have to be cleared again. A small server that
 * sends one byte at a time covers the overall timeout, which no single wait would trigger.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/base/CodePage.h"
#include "platform/base/LastError.h"
#include "platform/http/WinHttp.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/pki/TestPki.h"

namespace {
using namespace platform;
using testsupport::http::HttpRequest;
using testsupport::http::HttpResponse;
using testsupport::http::LoopbackHttpServer;

// When error is set, fetch has stopped early and the other fields keep their defaults.
struct Outcome {
    DWORD error = ERROR_SUCCESS;   // of the first failing call
    DWORD status = 0;
    std::string body;
    std::string rawHeaders;
};

// Settings applied to the session before connecting and to the request before sending.
struct Tuning {
    // Either function may be left empty; fetch calls the ones that are set. Settings on the
    // request come after those on the session, so they can override them.
    std::function<void(HINTERNET)> session;
    std::function<void(HINTERNET)> request;
};

// One request through the calls in the order the certificate services make them.
Outcome fetch(const std::string& url, const char16_t* verb = u"GET", const std::string& body = {},
              const char16_t* headers = nullptr, size_t maxResponse = 0, const Tuning& tune = {}) {
    Outcome out;
    // The three handles are declared in the order session, connection, request, so on return they
    // are closed in reverse, children before parents.
    UniqueHInternet session(WinHttpOpen(u"Test Agent/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0));
    if (maxResponse) http::setMaxResponseBytes(session.get(), maxResponse);
    if (tune.session) tune.session(session.get());
    // parts will point into this string, so it has to live until the request has been opened.
    std::u16string wide = *utf8ToWide(url);
    URL_COMPONENTS parts;
    // The extra part is not asked for, so a query string stays with the path and is sent as part
    // of the target.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = static_cast<DWORD>(-1);
    // The comma expression stores the error first and then returns out. The error is read before
    // the handles close, as closing them could change it.
    if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return out.error = GetLastError(), out;
    // Within the URL the host is followed by the port or path, not by a zero, so it is copied to
    // get a terminated string.
    std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    UniqueHInternet connect(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    UniqueHInternet request(WinHttpOpenRequest(connect.get(), verb, parts.lpszUrlPath, nullptr, nullptr, nullptr, flags));
    if (!request) return out.error = GetLastError(), out;
    if (tune.request) tune.request(request.get());
    if (headers && !WinHttpAddRequestHeaders(request.get(), headers, static_cast<DWORD>(-1), 0))
        return out.error = GetLastError(), out;
    // The whole body goes out with the send call, so the optional length and the total length are
    // the same.
    if (!WinHttpSendRequest(request.get(), nullptr, 0, body.empty() ? nullptr : body.data(),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return out.error = GetLastError(), out;
    // Zero bytes available marks the end of the body. error is not set from here on, so the errors
    // that tests expect have to come from the calls up to WinHttpReceiveResponse.
    for (DWORD n = 0; WinHttpQueryDataAvailable(request.get(), &n) && n > 0;) {
        std::string chunk(n, '\0');
        DWORD read = 0;
        WinHttpReadData(request.get(), chunk.data(), n, &read);
        out.body.append(chunk, 0, read);
    }
    DWORD size = sizeof out.status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &out.status, &size, nullptr);
    size = 0;
    // The size query fails by design and leaves the needed size in bytes, terminating zero
    // included. Halving it gives the count of 2-byte characters.
    EXPECT_FALSE(WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::u16string raw(size / 2, u'\0');
    EXPECT_TRUE(WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, raw.data(), &size, nullptr));
    // After success, size no longer counts the terminating zero, so this cuts it off.
    raw.resize(size / 2);
    out.rawHeaders = *wideToUtf8(raw);
    return out;
}

class WinHttpLoopback : public testing::Test {
protected:
    // fetch opens its session with the automatic proxy setting; this keeps a proxy configured on
    // the machine from taking the loopback requests.
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
    // A new server for each test, so routes and request counts start empty.
    LoopbackHttpServer server;
};

TEST_F(WinHttpLoopback, GetReturnsBodyStatusAndRawHeadersOfTheResponse) {
    server.route("/hello", HttpResponse::ok("hello world", "text/plain"));
    // The route is registered without a query, while the request carries one, which must reach the
    // server unchanged.
    Outcome out = fetch(server.url("/hello?x=1"));
    ASSERT_EQ(out.error, ERROR_SUCCESS);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.body, "hello world");
    // rfind with position 0 tests for a prefix without searching the rest of the text.
    EXPECT_EQ(out.rawHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(out.rawHeaders.find("Content-Type: text/plain\r\n"), std::string::npos);
    // The raw headers keep the empty line that closes them.
    EXPECT_EQ(out.rawHeaders.substr(out.rawHeaders.size() - 4), "\r\n\r\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/hello?x=1");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "Test Agent/1.0");
}

TEST_F(WinHttpLoopback, GetMayCarryABodyAndPostSendsOnlyTheGivenHeaders) {
    server.route("/echo", [](const HttpRequest& r) { return HttpResponse::ok(r.method + ":" + r.body); });
    // The echo route answers with method and body joined by a colon, so one comparison shows both
    // as the server received them.
    EXPECT_EQ(fetch(server.url("/echo"), u"GET", "query-body").body, "GET:query-body");
    EXPECT_EQ(fetch(server.url("/echo"), u"POST", "der", u"Content-Type: application/ocsp-request\r\nX-Two: 2").body, "POST:der");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Content-Type").value_or(""), "application/ocsp-request");
    EXPECT_EQ(requests[1].header("X-Two").value_or(""), "2");
    EXPECT_FALSE(requests[0].header("Content-Type").has_value());   // no form type slipped in
    EXPECT_FALSE(requests[1].header("Expect").has_value());
}

TEST_F(WinHttpLoopback, ANon2xxStatusIsDeliveredAsSuchByTheTransport) {
    // No route is registered, so the server answers 404. That is a complete exchange: error stays
    // at success and the status tells the result.
    Outcome out = fetch(server.url("/missing"));
    ASSERT_EQ(out.error, ERROR_SUCCESS);
    EXPECT_EQ(out.status, 404u);
}

TEST_F(WinHttpLoopback, RedirectsAreFollowedAndTheFinalResponseIsReported) {
    server.route("/old", HttpResponse::redirect(302, server.url("/new")));
    server.route("/new", HttpResponse::ok("moved", "text/plain"));
    Outcome out = fetch(server.url("/old"));
    ASSERT_EQ(out.error, ERROR_SUCCESS);
    EXPECT_EQ(out.body, "moved");
    // The headers must be those of the last response alone, not preceded by the 302.
    EXPECT_EQ(out.rawHeaders.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(WinHttpLoopback, PostRedirectedBy303BecomesGet) {
    // The location is relative here and has to be resolved against the request's URL. Nothing
    // after the colon in the answer shows that the body was dropped along with the POST method.
    server.route("/form", HttpResponse::redirect(303, "/result"));
    server.route("/result", [](const HttpRequest& r) { return HttpResponse::ok(r.method + ":" + r.body); });
    EXPECT_EQ(fetch(server.url("/form"), u"POST", "data").body, "GET:");
}

struct RefusedRedirect {
    const char* name;
    std::string location;   // "SELF" loops
};

class WinHttpRedirectRefused : public WinHttpLoopback, public testing::WithParamInterface<RefusedRedirect> {};

TEST_P(WinHttpRedirectRefused, FailsWithRedirectError) {
    // The server's port is not known when the table is built, so the looping address is filled in
    // here.
    std::string location = GetParam().location == "SELF" ? server.url("/loop") : GetParam().location;
    server.route("/loop", HttpResponse::redirect(302, location));
    EXPECT_EQ(fetch(server.url("/loop")).error, ERROR_WINHTTP_REDIRECT_FAILED);
    // At most one original request plus the permitted number of redirects; the loop has to end
    // there.
    EXPECT_LE(server.requestCount(), static_cast<size_t>(http::kMaxRedirects + 1));
}

INSTANTIATE_TEST_SUITE_P(Table, WinHttpRedirectRefused,
                         testing::Values(RefusedRedirect{"Loop", "SELF"},
                                         RefusedRedirect{"OtherScheme", "ftp://127.0.0.1/file"},
                                         RefusedRedirect{"FileScheme", "file:///etc/passwd"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinHttpLoopback, ResponseLargerThanTheBoundFails) {
    server.route("/big", HttpResponse::ok(std::string(5000, 'x')));
    // 5000 bytes against a limit of 1000 fails, and the next line shows that the limit is
    // inclusive: exactly 5000 bytes pass a limit of 5000.
    EXPECT_EQ(fetch(server.url("/big"), u"GET", {}, nullptr, 1000).error, ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW);
    EXPECT_EQ(fetch(server.url("/big"), u"GET", {}, nullptr, 5000).body.size(), 5000u);
}

// The delay is how long the server waits before answering. It is far above the receive limit in
// the failing rows, 20 s against 300 ms, so a slow machine does not change the result.
struct TimeoutCase {
    const char* name;
    bool onRequest;   // else on the session
    int receiveMs;
    std::chrono::milliseconds delay;
    DWORD expected;
};

class WinHttpTimeout : public WinHttpLoopback, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(WinHttpTimeout, AResponseSlowerThanTheReceiveTimeoutFails) {
    const TimeoutCase& c = GetParam();
    server.route("/slow", HttpResponse::ok("late"));
    server.setKnobs({c.delay, false});
    // A limit of 0 lifts the connect and send bounds too.
    const int others = c.receiveMs == 0 ? 0 : 60'000;
    // Captures locals by reference, which works because fetch calls it before this test returns.
    auto set = [&](HINTERNET h) { EXPECT_TRUE(WinHttpSetTimeouts(h, others, others, others, c.receiveMs)); };
    Tuning tune;
    (c.onRequest ? tune.request : tune.session) = set;
    Outcome out = fetch(server.url("/slow"), u"GET", {}, nullptr, 0, tune);
    EXPECT_EQ(out.error, c.expected);
    if (c.expected == ERROR_SUCCESS) {
        EXPECT_EQ(out.body, "late");
    }
}

// The server's delay ends early when the fixture stops it, so a long one costs nothing.
INSTANTIATE_TEST_SUITE_P(Table, WinHttpTimeout,
                         testing::Values(TimeoutCase{"OnSession", false, 300, std::chrono::seconds(20), ERROR_WINHTTP_TIMEOUT},
                                         TimeoutCase{"OnRequest", true, 300, std::chrono::seconds(20), ERROR_WINHTTP_TIMEOUT},
                                         TimeoutCase{"ZeroIsNoLimit", true, 0, std::chrono::milliseconds(1500), ERROR_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinHttpLoopback, TimeoutsAreRefusedOnAConnectHandleOrASentRequestOrBelowMinusOne) {
    UniqueHInternet session(WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
    // -2 is refused for its value alone, since a session does accept timeouts.
    EXPECT_FALSE(WinHttpSetTimeouts(session.get(), 0, -2, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    UniqueHInternet connect(WinHttpConnect(session.get(), u"127.0.0.1", server.port(), 0));
    EXPECT_FALSE(WinHttpSetTimeouts(connect.get(), 0, 0, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    UniqueHInternet request(WinHttpOpenRequest(connect.get(), u"GET", u"/", nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0));
    // -1 is a permitted value, so this refusal comes from the state of the request, which has
    // already been sent.
    EXPECT_FALSE(WinHttpSetTimeouts(request.get(), -1, -1, -1, -1));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
}

// The paths form a chain in which the number is the count of redirects left: /r2 needs two to
// reach /end and /r3 needs three. With a limit of 2 the first arrives and the second fails.
struct RedirectRuleCase {
    const char* name;
    bool httpOnly;
    int maxRedirects;
    const char* path;
    DWORD expected;
};

class WinHttpRedirectRules : public WinHttpLoopback, public testing::WithParamInterface<RedirectRuleCase> {};

TEST_P(WinHttpRedirectRules, PerRequestRulesDecideWhichRedirectsAreFollowed) {
    const RedirectRuleCase& c = GetParam();
    server.route("/r3", HttpResponse::redirect(302, "/r2"));
    server.route("/r2", HttpResponse::redirect(301, "/r1"));
    server.route("/r1", HttpResponse::redirect(307, "/end"));
    server.route("/end", HttpResponse::ok("end"));
    // The same plain server under https: following it would fail with a TLS error instead.
    server.route("/to-https", HttpResponse::redirect(302, "https://127.0.0.1:" + std::to_string(server.port()) + "/end"));
    Tuning tune;
    // Applied to the request handle, so the rules do not touch the session's defaults.
    tune.request = [&](HINTERNET request) {
        if (c.httpOnly) {
            EXPECT_TRUE(http::setHttpOnly(request));
        }
        EXPECT_TRUE(http::setMaxRedirects(request, c.maxRedirects));
    };
    Outcome out = fetch(server.url(c.path), u"GET", {}, nullptr, 0, tune);
    EXPECT_EQ(out.error, c.expected);
    if (c.expected == ERROR_SUCCESS) {
        EXPECT_EQ(out.body, "end");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WinHttpRedirectRules,
                         testing::Values(RedirectRuleCase{"HttpOnlyFollowsHttp", true, 5, "/r1", ERROR_SUCCESS},
                                         RedirectRuleCase{"HttpOnlyRefusesHttps", true, 5, "/to-https", ERROR_WINHTTP_REDIRECT_FAILED},
                                         RedirectRuleCase{"WithinTheLimit", false, 2, "/r2", ERROR_SUCCESS},
                                         RedirectRuleCase{"OverTheLimit", false, 2, "/r3", ERROR_WINHTTP_REDIRECT_FAILED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinHttpLoopback, HeaderLinesWithStrayLineEndsOrNoNameAreRefused) {
    // A bare line feed would smuggle a second header into the first one's value. The other two
    // lines lack a separator or a name.
    for (const char16_t* bad : {u"X-A: 1\nX-B: 2", u"no colon here", u": empty name"}) {
        UniqueHInternet session(WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
        UniqueHInternet connect(WinHttpConnect(session.get(), u"127.0.0.1", server.port(), 0));
        UniqueHInternet request(WinHttpOpenRequest(connect.get(), u"GET", u"/", nullptr, nullptr, nullptr, 0));
        EXPECT_FALSE(WinHttpAddRequestHeaders(request.get(), bad, static_cast<DWORD>(-1), 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(WinHttpLoopback, CallsOnClosedOrWrongHandlesFail) {
    // Kept as a raw handle, because the test closes it by hand and then closes it again.
    HINTERNET session = WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    DWORD n = 0;
    // Only a request has data to read, so a live handle of another kind gets a different error
    // from a closed one.
    EXPECT_FALSE(WinHttpQueryDataAvailable(session, &n));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    EXPECT_TRUE(WinHttpCloseHandle(session));
    EXPECT_FALSE(WinHttpCloseHandle(session));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinHttpLoopback, ConnectionRefusedIsReportedBySend) {
    // The port is read while the server is up; once it has stopped, nothing listens there and the
    // connection is refused.
    unsigned short port = server.port();
    server.stop();
    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(port) + "/").error, ERROR_WINHTTP_CANNOT_CONNECT);
}

TEST_F(WinHttpLoopback, AnIpv4MappedIpv6LiteralReachesTheServer) {
    server.route("/v6", HttpResponse::ok("six"));
    Outcome out = fetch("http://[::ffff:127.0.0.1]:" + std::to_string(server.port()) + "/v6");
    // Only a failed connection leads to a skip. Any other error, such as the address being
    // rejected, still fails the test.
    if (out.error == ERROR_WINHTTP_CANNOT_CONNECT) GTEST_SKIP() << "no IPv6 support on this machine";
    ASSERT_EQ(out.error, ERROR_SUCCESS);
    EXPECT_EQ(out.body, "six");
}

class WinHttpTls : public testing::Test {
protected:
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
    // Starts a TLS server with a certificate issued by the test PKI and writes that PKI's root to
    // a temporary file. The root is not registered as an anchor here, so each test decides when it
    // becomes trusted.
    void SetUp() override {
        std::string chain;
        testsupport::pki::Entity tls = pki.issueTlsServer(&chain);
        server = std::make_unique<LoopbackHttpServer>(
            testsupport::http::ServerOptions{true, chain, testsupport::pki::keyPem(tls.key.get()), std::chrono::seconds(120)});
        server->route("/secure", HttpResponse::ok("secret"));
        // mkdtemp writes the final name over the six X characters, so this has to be a modifiable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/nbc-anchor-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        anchorDir = dir;
        anchorFile = anchorDir + "/root.pem";
        testsupport::pki::writeFile(anchorFile, testsupport::pki::certPem(pki.root.cert.get()));
    }
    void TearDown() override {
        // The setting takes no handle and outlives every session, so leaving it in place would let
        // later tests trust this root.
        http::setExtraTrustAnchorFiles({});
        // The file goes first, since rmdir removes only an empty directory.
        unlink(anchorFile.c_str());
        rmdir(anchorDir.c_str());
    }
    testsupport::pki::TestPki pki;
    // Held by pointer because its options need the certificate and key that SetUp issues first.
    std::unique_ptr<LoopbackHttpServer> server;
    std::string anchorDir, anchorFile;
};

TEST_F(WinHttpTls, ServerCertificateIsCheckedAgainstTheTrustAnchors) {
    // The same request before and after the anchor is added: the failure shows that the check is
    // on, and the success that the anchor was what it lacked.
    EXPECT_EQ(fetch(server->url("/secure")).error, ERROR_WINHTTP_SECURE_FAILURE);
    http::setExtraTrustAnchorFiles({anchorFile});
    Outcome out = fetch(server->url("/secure"));
    ASSERT_EQ(out.error, ERROR_SUCCESS);
    EXPECT_EQ(out.body, "secret");
    EXPECT_TRUE(server->requests().back().tls);
}

TEST_F(WinHttpTls, RedirectFromHttpsToHttpIsRefused) {
    // The anchor makes the TLS part succeed, so the failure below can only come from the redirect.
    http::setExtraTrustAnchorFiles({anchorFile});
    LoopbackHttpServer plain;
    plain.route("/target", HttpResponse::ok("plain"));
    server->route("/down", HttpResponse::redirect(302, plain.url("/target")));
    EXPECT_EQ(fetch(server->url("/down")).error, ERROR_WINHTTP_REDIRECT_FAILED);
    // The refusal must come before the plain server is contacted, not after its answer.
    EXPECT_EQ(plain.requestCount(), 0u);
}

}  // namespace

namespace {

// Answers one request on 127.0.0.1 with a head promising 100 bytes, then one byte every 100 ms; stops at
// the end, when the client goes away, or when destroyed.
class DrippingServer {
public:
    // The address starts zeroed, so its port is 0 and the system picks a free one, which
    // getsockname then reads back. The thread starts last, when socket and port are ready; a
    // client connecting before accept runs waits in the listen queue.
    DrippingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the flag is set before shutdown wakes the poll, so the thread sees it and
    // leaves. The socket is closed only after the join, when the thread no longer uses its number.
    ~DrippingServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    unsigned short port() const { return port_; }

private:
    void run() {
        pollfd p{fd_, POLLIN, 0};
        // Gives up after 10 seconds, so the thread ends even if no client ever connects.
        if (::poll(&p, 1, 10'000) <= 0 || stop_) return;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // The request is read once and not parsed; whatever it asks for gets the same answer.
        char request[4096];
        (void)::recv(c, request, sizeof request, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns writing to a closed connection into an error return, where the
        // default signal would end the whole test process.
        bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        // Sent in full, 100 bytes at 100 ms each would take about 10 seconds, far beyond the
        // client's overall limit.
        for (int i = 0; ok && i < 100 && !stop_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ok = ::send(c, "x", 1, MSG_NOSIGNAL) == 1;
        }
        ::close(c);
    }
    int fd_ = -1;
    unsigned short port_ = 0;
    // Written by the destroying thread and read by the server thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST(WinHttpOverall, ADrippingServerCannotHoldARequestPastItsOverallTimeout) {
    // This test has no fixture, so it sets the proxy exception itself.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    DrippingServer server;
    Tuning tune;
    tune.request = [](HINTERNET h) {
        // A byte arrives about every 100 ms, well within the 1000 ms receive limit, so that limit
        // keeps being met. The overall limit of 800 ms runs out after roughly 8 of the 100 bytes
        // and is what ends the request.
        EXPECT_TRUE(WinHttpSetTimeouts(h, 0, 5000, 1000, 1000));   // each byte is progress
        EXPECT_TRUE(http::setOverallTimeout(h, 800));
    };
    Outcome out = fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/drip", u"GET", {}, nullptr, 0, tune);
    EXPECT_EQ(out.error, ERROR_WINHTTP_TIMEOUT);
}

TEST(WinHttpOverall, TheOverallTimeoutIsSetOnSessionsAndUnsentRequestsOnly) {
    UniqueHInternet session(WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
    EXPECT_TRUE(http::setOverallTimeout(session.get(), 1000));
    // Creating a connection handle does not contact the server, so no listener is needed on this
    // port.
    UniqueHInternet connect(WinHttpConnect(session.get(), u"127.0.0.1", 9, 0));
    EXPECT_FALSE(http::setOverallTimeout(connect.get(), 1000));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    // Setting the phases keeps the overall bound.
    EXPECT_TRUE(WinHttpSetTimeouts(session.get(), 0, 0, 0, 0));
}
