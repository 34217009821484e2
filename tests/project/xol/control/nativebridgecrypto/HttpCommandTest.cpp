/*
 * Drives HTTPCommand against a loopback HTTP server and checks the return code, body, parsed
 * headers and log lines of each exchange. Most tests route a path on the server, send one request
 * and then read back what the server recorded, so both ends of the exchange are seen. Two tables
 * feed served bodies and OCSP content types through the certificate, CRL and OCSP calls, and two
 * tests hand header text straight to the parser. The TLS test has a fixture of its own, because
 * its server needs a certificate chain and the client a trust anchor before the first request.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/http/WinHttp.h"
#include "project/xol/control/nativebridgecrypto/HttpCommand.h"
#include "project/xol/control/nativebridgecrypto/OcspCertIdHolder.h"
#include "tests/project/xol/control/nativebridgecrypto/LogCapture.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/http/PkiRoutes.h"
#include "tests/support/pki/TestPki.h"

namespace {
namespace pki = testsupport::pki;
using testsupport::http::HttpRequest;
using testsupport::http::HttpResponse;
using testsupport::http::LoopbackHttpServer;

class HttpCommandTest : public testing::Test {
protected:
    // A proxy set in the environment would otherwise be asked for the loopback addresses. The last
    // argument overwrites a value that is already there.
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
    // The head block must end in CRLF, as the Content-Length line is appended straight after it;
    // the blank line that ends the head is added here. A body of "resp" gives "Content-Length: 4".
    static HttpResponse raw(const std::string& headBlock, const std::string& body) {
        HttpResponse r;
        r.raw = headBlock + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return r;
    }
    nbctest::LogCapture log;
    LoopbackHttpServer server;
};

TEST_F(HttpCommandTest, HttpGetSendsItsBodyWithTheVerbGet) {
    // The handler echoes verb and body, so a single comparison shows that a GET with a body keeps
    // its verb and loses nothing.
    server.route("/cdut", [](const HttpRequest& r) { return HttpResponse::ok(r.method + "|" + r.body); });
    HTTPCommand http;
    std::vector<char> body;
    ASSERT_EQ(http.httpGet(server.url("/cdut"), "payload", {}, body), 0);
    EXPECT_EQ(std::string(body.begin(), body.end()), "GET|payload");
    EXPECT_EQ(http.statusCode, 200);
}

TEST_F(HttpCommandTest, ExtraHeaderLinesAndTheQueryTravelWithTheRequest) {
    server.route("/q", HttpResponse::ok("ok"));
    HTTPCommand http;
    std::string body;
    ASSERT_EQ(http.sendRequest(server.url("/q?a=1&b=2"), "", {"X-One: 1", "X-Two: two"}, false, body), 0);
    // at() throws when no request arrived, which fails the test instead of reading past the end of
    // the list.
    auto r = server.requests().at(0);
    EXPECT_EQ(r.target, "/q?a=1&b=2");
    EXPECT_EQ(r.header("X-One").value_or(""), "1");
    EXPECT_EQ(r.header("X-Two").value_or(""), "two");
    EXPECT_EQ(r.header("User-Agent").value_or(""), "Meridane Qiv/2.0");
}

TEST_F(HttpCommandTest, AnErrorStatusIsAFailure) {
    HTTPCommand http;
    std::string body;
    // No route is set, so the server answers 404. The call fails, yet statusCode keeps the
    // answer's code for the caller to look at.
    EXPECT_EQ(http.sendRequest(server.url("/nothing"), "", {}, false, body), -1);
    EXPECT_EQ(http.statusCode, 404);
    EXPECT_TRUE(log.contains(4, "| NM LIB | HTTP request failed. Status code: 404\n"));
    std::string cert;
    EXPECT_EQ(http.getCert(server.url("/nothing"), cert), -1);
}

TEST_F(HttpCommandTest, SchemesOtherThanHttpAndHttpsAreRefused) {
    HTTPCommand http;
    std::string body;
    EXPECT_EQ(http.sendRequest("ftp://127.0.0.1/file.crl", "", {}, false, body), -1);
    EXPECT_TRUE(log.contains(4, "| NM LIB | WinHttpCrackUrl failed. Error: 12006\n"));
    EXPECT_EQ(http.sendRequest("file:///etc/passwd", "", {}, false, body), -1);
    // The string was empty before both calls, so this shows that a refused URL hands back no
    // bytes, not even those of a local file.
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpCommandTest, ACapitalisedSchemeAndAnIpv6LiteralWork) {
    server.route("/x", HttpResponse::ok("x"));
    HTTPCommand http;
    std::string body;
    ASSERT_EQ(http.sendRequest("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/x", "", {}, false, body), 0);
    EXPECT_EQ(body, "x");
    // Without this the "x" of the first request could pass for the answer to the second.
    body.clear();
    // The IPv4-mapped form reaches the IPv4 loopback address through an IPv6 socket. The brackets
    // keep the colons of the address apart from the one before the port. Only a failure logged
    // with 12029 skips the test; any other still fails it below.
    int rc = http.sendRequest("http://[::ffff:127.0.0.1]:" + std::to_string(server.port()) + "/x", "", {}, false, body);
    if (rc != 0 && log.containsText("Error: 12029")) GTEST_SKIP() << "no IPv6 support on this machine";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(body, "x");
}

// One served body with two expected results, since getCert cuts away more than getCRL does.
struct BodyCase {
    const char* name;
    std::string served;
    std::string cert;   // what getCert hands back
    std::string crl;    // what getCRL hands back
};

class HttpBodies : public HttpCommandTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(HttpBodies, AreCutOnlyWhereTheyHoldAnHttpHeadOrATextDump) {
    server.route("/obj", HttpResponse::ok(GetParam().served));
    HTTPCommand http;
    std::string cert, crl;
    ASSERT_EQ(http.getCert(server.url("/obj"), cert), 0);
    ASSERT_EQ(http.getCRL(server.url("/obj"), crl), 0);
    EXPECT_EQ(cert, GetParam().cert);
    EXPECT_EQ(crl, GetParam().crl);
}

const std::string kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
// The length is given because the bytes hold a NUL: built from the literal alone, the string would
// stop after eight bytes and lose the last two.
const std::string kBinary = std::string("\x30\x82\x01\x0a\r\n\r\n\x00\xff", 10);

// A blank line alone cuts nothing, so the binary row comes back whole. A body that starts with an
// HTTP status line loses everything up to its blank line in both calls. Text ahead of a PEM block
// is dropped by getCert only, and where no PEM block follows, getCert leaves the text alone too.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpBodies,
    testing::Values(BodyCase{"BinaryWithCrLfCrLf", kBinary, kBinary, kBinary},
                    BodyCase{"EmbeddedHttpHead", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n" + kPem, kPem, kPem},
                    BodyCase{"TextDumpThenPem", "Certificate:\n  Data: ...\n" + kPem, kPem, "Certificate:\n  Data: ...\n" + kPem},
                    BodyCase{"TextDumpWithoutPem", "Certificate:\n  Data: ...\n", "Certificate:\n  Data: ...\n",
                             "Certificate:\n  Data: ...\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OcspTypeCase {
    const char* name;
    std::string headBlock;
    int result;
};

class OcspContentType : public HttpCommandTest, public testing::WithParamInterface<OcspTypeCase> {};

TEST_P(OcspContentType, DecidesTheOcspResult) {
    server.route("/ocsp", raw(GetParam().headBlock, "resp"));
    HTTPCommand http;
    std::string response;
    EXPECT_EQ(http.requestOcsp(server.url("/ocsp"), "req", response), GetParam().result);
    // The body is handed over whatever the result, so a caller has to look at the return code
    // before using it.
    EXPECT_EQ(response, "resp");
    auto r = server.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "req");
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/ocsp-request");
}

// Header names match without regard to case, and a parameter after the semicolon is ignored. A
// wrong type and a missing one are told apart by their codes, 78 and 56, though the HTTP status is
// 200 in both.
INSTANTIATE_TEST_SUITE_P(
    Table, OcspContentType,
    testing::Values(OcspTypeCase{"Exact", "HTTP/1.1 200 OK\r\nContent-Type: application/ocsp-response\r\n", 0},
                    OcspTypeCase{"WithParameter", "HTTP/1.1 200 OK\r\nContent-Type: application/ocsp-response; charset=x\r\n", 0},
                    OcspTypeCase{"LowerCaseName", "HTTP/1.1 200 OK\r\ncontent-type: application/ocsp-response\r\n", 0},
                    OcspTypeCase{"Html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 78},
                    OcspTypeCase{"None", "HTTP/1.1 200 OK\r\n", 56}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpCommandTest, TheOcspResponderOfTheTestPkiAnswersARealRequest) {
    // The PKI builds its URLs on this server's address, so testPki.url() below leads back to the
    // routes set on the next line.
    pki::TestPki testPki(server.baseUrl(), std::time(nullptr));
    testsupport::http::servePki(server, testPki);
    Nbc::OcspCertIdHolder id(testPki.revoked.cert.get(), testPki.intermediate.cert.get());
    // The request takes ownership of the ID added to it, while the original is needed again to
    // look up the status. Hence the copy, which is released only after the add succeeded: earlier
    // it would leak on failure, and never releasing it would free it twice.
    Nbc::OcspCertIdPtr copy(OCSP_CERTID_dup(id.get()));
    std::unique_ptr<OCSP_REQUEST, decltype(&OCSP_REQUEST_free)> request(OCSP_REQUEST_new(), OCSP_REQUEST_free);
    ASSERT_NE(OCSP_request_add0_id(request.get(), copy.get()), nullptr);
    copy.release();
    // A null pointer makes the encoder allocate the buffer, which OPENSSL_free must then give
    // back.
    unsigned char* der = nullptr;
    int n = i2d_OCSP_REQUEST(request.get(), &der);
    std::string requestDer(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);

    HTTPCommand http;
    std::string response;
    ASSERT_EQ(http.requestOcsp(testPki.url(pki::TestPki::kOcspPath), requestDer, response), 0);
    // The decoder moves the pointer it is given past what it read, so it gets a pointer of its
    // own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(response.data());
    Nbc::OcspResponseHolder parsed(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(response.size())));
    ASSERT_TRUE(parsed);
    Nbc::OcspBasicRespHolder basic(OCSP_response_get1_basic(parsed.get()));
    ASSERT_TRUE(basic);
    int status = -1, reason = 0;
    // The three times point into the basic response and must not be freed or used after it.
    ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    ASSERT_EQ(OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revoked, &thisUpdate, &nextUpdate), 1);
    EXPECT_EQ(status, V_OCSP_CERTSTATUS_REVOKED);

    std::string crl;
    // The same object goes from a POST to a GET here, and the CRL has to arrive byte for byte.
    ASSERT_EQ(http.getCRL(testPki.url(pki::TestPki::kIntermediateCrlPath), crl), 0);
    EXPECT_EQ(crl, pki::asString(pki::crlDer(testPki.intermediateCrl.get())));
}

TEST(HttpCommandHeaders, AreParsedWithoutCaseAndTrimmed) {
    HTTPCommand http;
    http.parseHeaders(u"HTTP/1.1 302 Found\r\nLocation:  /x \r\nno colon line\r\nX-A: 1\r\nx-a: 2\r\nEmpty:\r\n\r\n");
    EXPECT_EQ(http.statusCode, 302);
    // Location, X-A and Empty remain: the line without a colon is skipped, and the two spellings
    // of X-A share one entry in which the later value wins. The count is checked first because
    // operator[] below would add a missing key with an empty value and so hide its absence.
    EXPECT_EQ(http.headers.size(), 3u);
    EXPECT_EQ(http.headers["location"], "/x");
    EXPECT_EQ(http.headers["X-A"], "2");
    EXPECT_EQ(http.headers["Empty"], "");
}

TEST(HttpCommandHeaders, AStatusLineWithoutCodeStoresNothing) {
    nbctest::LogCapture log;
    HTTPCommand http;
    http.parseHeaders(u"HTTP/1.1 OK\r\nContent-Type: application/ocsp-response\r\n\r\n");
    EXPECT_TRUE(http.headers.empty());
    // With "OK" where the code belongs, the whole block is dropped, including the well-formed
    // Content-Type line after it.
    EXPECT_EQ(http.statusCode, 0);
    EXPECT_TRUE(log.contains(4, "| NM LIB | Malformed HTTP header received.\n"));
    http.parseHeaders(u"");
    EXPECT_TRUE(http.headers.empty());
}

class HttpCommandTls : public testing::Test {
protected:
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
    void SetUp() override {
        std::string chain;
        pki::Entity tls = testPki.issueTlsServer(&chain);
        server = std::make_unique<LoopbackHttpServer>(
            testsupport::http::ServerOptions{true, chain, pki::keyPem(tls.key.get()), std::chrono::seconds(120)});
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/nbc-anchor-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        anchorDir = dir;
        pki::writeFile(anchorDir + "/root.pem", pki::certPem(testPki.root.cert.get()));
        // The server's chain ends at a test root that no system store knows; without this the
        // handshake would be refused. The setting holds for the whole process, which is why
        // TearDown empties it again.
        platform::http::setExtraTrustAnchorFiles({anchorDir + "/root.pem"});
    }
    void TearDown() override {
        platform::http::setExtraTrustAnchorFiles({});
        // The file goes first, since rmdir only removes an empty directory.
        unlink((anchorDir + "/root.pem").c_str());
        rmdir(anchorDir.c_str());
    }
    pki::TestPki testPki;
    std::unique_ptr<LoopbackHttpServer> server;
    std::string anchorDir;
};

TEST_F(HttpCommandTls, AnHttpsUrlWithCapitalsAndAPortGoesOverTls) {
    server->route("/s", HttpResponse::ok("tls"));
    HTTPCommand http;
    std::string body;
    ASSERT_EQ(http.sendRequest("HTTPS://127.0.0.1:" + std::to_string(server->port()) + "/s", "", {}, false, body), 0);
    EXPECT_EQ(body, "tls");
    // The body alone would not show which transport carried it; the server's own flag does.
    EXPECT_TRUE(server->requests().at(0).tls);
}

}  // namespace

namespace {

TEST_F(HttpCommandTest, ASecondRequestKeepsNothingOfTheFirst) {
    HttpResponse tagged = HttpResponse::ok("one");
    tagged.headers.push_back({"X-Old", "1"});
    server.route("/one", tagged);
    server.route("/two", HttpResponse::ok("two"));
    HTTPCommand http;
    std::string body;
    ASSERT_EQ(http.sendRequest(server.url("/one"), "", {}, false, body), 0);
    ASSERT_EQ(http.headers.count("X-Old"), 1u);
    ASSERT_EQ(http.sendRequest(server.url("/two"), "", {}, false, body), 0);
    EXPECT_EQ(http.headers.count("X-Old"), 0u);
    // A request that gets no answer at all leaves no status either.
    server.stop();
    EXPECT_EQ(http.sendRequest(server.url("/two"), "", {}, false, body), -1);
    // The previous request left 200 here, so zero shows that the status is reset even when no
    // answer arrives.
    EXPECT_EQ(http.statusCode, 0);
    EXPECT_TRUE(http.headers.empty());
}

}  // namespace
