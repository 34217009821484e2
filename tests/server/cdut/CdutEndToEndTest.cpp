// Starts the real executable with a CDUT in its data folder or behind a loopback endpoint, and checks which
// TLS certificate it serves.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/session/NamedEvent.h"
#include "platform/session/ProcessUser.h"
#include "tests/support/cdut/CdutToken.h"
#include "tests/support/ceremony/PageClient.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/cdut/DefaultSetup.h"
#include "tests/support/cdut/SignedSetting.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/http/SilentServer.h"
#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"
#include "tests/support/server/PrivateMachine.h"
#include "tests/support/server/ServerProcess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// The DER of the certificate a TLS server on 127.0.0.1:port presents, checked against `anchors`.
pki::Bytes servedCertificate(int port, const std::vector<pki::Cert>& anchors) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    for (const auto& a : anchors) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), a.get());
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx.get()), X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx.get()), "127.0.0.1");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pki::Bytes der;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        if (SSL_connect(ssl.get()) == 1) {
            pki::Cert peer = pki::adoptCert(SSL_get1_peer_certificate(ssl.get()));
            if (peer) der = pki::certDer(peer.get());
            SSL_shutdown(ssl.get());
        }
    }
    ::close(fd);
    return der;
}

class CdutServer : public ::testing::Test {
protected:
    server::PrivateMachine machine{{"qiv-cdut-e2e", {"root"}, false}};
    const fs::path home = machine.home();
    const fs::path dataFolder = machine.dataHome() / "Meridane" / "Meridane Halvern" / "Data";
    server::ServerProcess process;
    pki::TestPki testPki{"http://127.0.0.1:9"};
    std::string tlsChain;
    pki::Entity tls = testPki.issueTlsServer(&tlsChain);

    void SetUp() override {
        ASSERT_EQ(machine.error(), "");
        setValue(u"LogLevel", u"31");
    }
    static void setValue(const char16_t* name, const std::u16string& value) {
        platform::HKEY k = nullptr;
        ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_CURRENT_USER,
                                            u"SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails", 0, nullptr, 0,
                                            platform::KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  0);
        ASSERT_EQ(platform::RegSetValueExW(k, name, 0, platform::REG_SZ,
                                           reinterpret_cast<const platform::BYTE*>(value.c_str()),
                                           static_cast<platform::DWORD>((value.size() + 1) * 2)),
                  0);
        platform::RegCloseKey(k);
    }
    void trustMakerCa() { ASSERT_TRUE(cdut::trustMakerCa()); }
    void useEndpoints(const std::string& list) { cdut::setSignedSetting("QIV_CDUT_URLS", list); }
    // A CDUT from the build's signer carrying `tls` (or `other`) as its TLS material.
    std::string cdutToken(int64_t age = 60, const pki::Entity* other = nullptr) {
        pki::Cert localhost = cdut::materialCert("localhost.pem");
        const pki::Entity& served = other ? *other : tls;
        const std::string chain = other ? pki::certPem(other->cert.get()) : tlsChain;
        std::string tlsCert = "{\"certificate\":\"" + jsonEscape(chain) + "\",\"privateKey\":\"" +
                              cdut::oaepEncryptBase64(pki::keyPem(served.key.get()), X509_get0_pubkey(localhost.get())) +
                              "\"}";
        return cdut::buildSignedCdut("\"tlsCert\":" + tlsCert, age);
    }
    static std::string jsonEscape(const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    }
    void start() { process.start(home / "console.txt"); }
    std::string log() const { return machine.log(); }
    // The lines that tell why a CDUT was or was not taken.
    std::string excerpt() const {
        std::istringstream in(log());
        std::string line, out;
        while (std::getline(in, line))
            if (line.find("CDUT") != std::string::npos || line.find("E:") != std::string::npos ||
                line.find("W:") != std::string::npos || line.find("Status") != std::string::npos ||
                line.find("Error") != std::string::npos)
                out += line.substr(0, 300) + "\n";
        return out;
    }
    bool waitForLog(const std::string& text, std::chrono::seconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    int waitForPort() {
        std::string why;
        int port = process.waitForPort(&why);
        if (port == 0) ADD_FAILURE() << why;
        return port;
    }
    int waitForExit() { return process.waitForExit(120s); }
    // `found`: how start-up says it got the CDUT (downloaded, or the stored one).
    void expectServesTheCdutCertificateAndStops(const std::string& found) {
        int port = waitForPort();
        ASSERT_NE(port, 0) << excerpt();
        EXPECT_EQ(servedCertificate(port, {testPki.root.cert}), pki::certDer(tls.cert.get())) << excerpt();
        EXPECT_NE(log().find(found), std::string::npos) << excerpt();
        process.signal(SIGINT);
        const int code = waitForExit();
        EXPECT_EQ(code, 0) << excerpt() << (code == server::ServerProcess::kTimedOut ? process.threadStates() : "");
    }
};

TEST_F(CdutServer, StoredCdutIsUsedWithoutRetriesAndItsCertificateServed) {
    trustMakerCa();
    fs::create_directories(dataFolder);
    std::ofstream(dataFolder / "cdut.txt", std::ios::binary) << cdutToken();
    useEndpoints("");   // valid and empty: no download is tried
    start();
    expectServesTheCdutCertificateAndStops("Using the valid CDUT of the local storage folder (attempt 1).");
}

TEST_F(CdutServer, LoopbackEndpointIsAdoptedStoredAndItsCertificateServed) {
    trustMakerCa();
    http::LoopbackHttpServer endpoint;
    const std::string token = cdutToken();
    endpoint.route("/qiv/CDUT.txt", http::HttpResponse::ok(token, "text/plain"));
    useEndpoints(endpoint.url("/nothing-here") + ";" + endpoint.url("/qiv/CDUT.txt"));
    start();
    expectServesTheCdutCertificateAndStops("Successfully downloaded CDUT after 1 attempts.");
    std::ifstream in(dataFolder / "cdut.txt", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == token);
    struct stat st{};
    ASSERT_EQ(::stat((dataFolder / "cdut.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(endpoint.requestCount(), 2u);
}

TEST_F(CdutServer, SignedDataFolderAndRemoteDesktopSettingsTakeEffect) {
    trustMakerCa();
    const fs::path elsewhere = home / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "cdut.txt", std::ios::binary) << cdutToken();
    cdut::setSignedSetting("QIV_DATA_FOLDER", elsewhere.string());
    useEndpoints("");
    // Another user holds the console: only the signed allowance lets the server run.
    fs::create_directories(home / "root" / "session");
    std::ofstream(home / "root" / "session" / "console") << "user=someone@elsewhere\n";
    cdut::setSignedSetting("QIV_ALLOW_REMOTE_DESKTOP", "1");
    start();
    expectServesTheCdutCertificateAndStops("Using the valid CDUT of the local storage folder (attempt 1).");
    EXPECT_TRUE(fs::exists(elsewhere / "localhost.pem"));
    EXPECT_FALSE(fs::exists(dataFolder));
}

TEST_F(CdutServer, WithoutAValidCdutStartupRetriesAndStillStopsOnSigint) {
    fs::create_directories(dataFolder);
    std::ofstream(dataFolder / "cdut.txt", std::ios::binary) << "not a token";
    useEndpoints("");
    start();
    ASSERT_TRUE(waitForLog("Failed to find a valid CDUT at startup. Retrying...")) << excerpt();
    EXPECT_NE(log().find("Cannot load CDUT from the local storage folder."), std::string::npos) << excerpt();
    process.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << excerpt();
    EXPECT_EQ(log().find("Listening on port"), std::string::npos);
}

TEST_F(CdutServer, TheStopEventDuringTheStartupRetriesStopsTheServerInsteadOfStartingIt) {
    auto event = platform::NamedEvent::create(platform::getProcessUserNameW());
    ASSERT_TRUE(event);
    useEndpoints("");   // and no cdut.txt: nothing valid anywhere
    start();
    ASSERT_TRUE(waitForLog("Failed to find a valid CDUT at startup. Retrying...")) << excerpt();
    event->set();
    EXPECT_EQ(waitForExit(), 3) << excerpt();   // a refusal: the unit leaves it down
    EXPECT_EQ(log().find("Listening on port"), std::string::npos) << excerpt();
}

// Endpoints that accept and never answer use up the start-up run's time (four of them, 30 s each for the
// HTTP layer, make its 120 s); the stored CDUT was judged before them and is used, not refused for want of time.
TEST_F(CdutServer, AValidStoredCdutIsUsedAtStartWhenTheEndpointsNeverAnswer) {
    trustMakerCa();
    fs::create_directories(dataFolder);
    std::ofstream(dataFolder / "cdut.txt", std::ios::binary) << cdutToken();
    http::SilentServer silent(300s);
    const std::string base = "http://" + silent.hostPort() + "/qiv/";
    useEndpoints(base + "a;" + base + "b;" + base + "c;" + base + "d");
    start();
    std::string why;
    // The run's limit and a margin; a refused stored CDUT would mean retries for far longer.
    const int port = process.waitForPort(&why, 240s);
    ASSERT_NE(port, 0) << why << excerpt();
    EXPECT_EQ(servedCertificate(port, {testPki.root.cert}), pki::certDer(tls.cert.get())) << excerpt();
    EXPECT_NE(log().find("Using the valid CDUT of the local storage folder (attempt 1)."), std::string::npos)
        << excerpt();
    EXPECT_EQ(log().find("signed with an invalid certificate"), std::string::npos) << excerpt();
    EXPECT_GE(silent.connectionCount(), 4u);
    process.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << excerpt();
}

// A page that keeps sending tokens of a signer nobody trusts asks each time for a newer CDUT, from an endpoint
// that by then accepts and never answers within a run's time. Only the first request waits for a run; the
// next ones, on that page or another, are answered at once with what the bridge holds.
TEST_F(CdutServer, UntrustedTokenSignersStartTheUpdateOnlyOnceInAWhile) {
    trustMakerCa();
    ASSERT_TRUE(ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern\\Authentication",
                                          "AuthenticateServer", "1"));
    fs::create_directories(dataFolder);
    std::ofstream(dataFolder / "cdut.txt", std::ios::binary) << cdutToken();
    http::LoopbackHttpServer endpoint({false, "", "", 300s});
    endpoint.route("/qiv/CDUT.txt", http::HttpResponse::status_(404));
    useEndpoints(endpoint.url("/qiv/CDUT.txt"));
    start();
    const int port = waitForPort();
    ASSERT_NE(port, 0) << excerpt();
    endpoint.setKnobs({std::chrono::milliseconds(280'000)});
    Ledrane::SigningKey untrusted;
    Ledrane::Ceremony product(untrusted, {});
    std::string error;
    auto page = ceremony::PageClient::connect(port, &error, 120);
    ASSERT_TRUE(page) << error;
    const ceremony::Reply first = page->sendParams(product.approvalXml(1));
    EXPECT_EQ(first.type + " " + first.errCode, "ERROR 17") << excerpt();
    EXPECT_NE(log().find("Running DataUpdateProcedure on the request path"), std::string::npos) << excerpt();
    auto other = ceremony::PageClient::connect(port, &error, 120);
    ASSERT_TRUE(other) << error;
    auto next = std::async(std::launch::async, [&] {
        const ceremony::Reply second = other->sendParams(product.approvalXml(1));
        const ceremony::Reply third = page->sendParams(product.approvalXml(1));
        return second.type + " " + second.errCode + ", " + third.type + " " + third.errCode;
    });
    // A run may take 30 s: even one more run would not fit here, while two answers from what the bridge
    // holds take well under a second on a busy machine.
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready) << excerpt();
    EXPECT_EQ(next.get(), "ERROR 17, ERROR 17") << excerpt();
    process.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << excerpt();
}

// The endpoint answers only after the HTTP layer's own time limit: SIGINT must not wait for it.
TEST_F(CdutServer, SigintDuringAStalledDownloadEndsTheProcessAtOnce) {
    http::LoopbackHttpServer endpoint;
    endpoint.route("/qiv/CDUT.txt", http::HttpResponse::ok(cdutToken(), "text/plain"));
    endpoint.setKnobs({std::chrono::milliseconds(90'000)});
    useEndpoints(endpoint.url("/qiv/CDUT.txt"));
    start();
    ASSERT_TRUE(waitForLog("Downloading CDUT from [")) << excerpt();
    process.signal(SIGINT);
    // Well inside the 60 s the stalled request alone would take.
    EXPECT_EQ(process.waitForExit(30s), 0) << excerpt();
    EXPECT_EQ(log().find("Listening on port"), std::string::npos) << excerpt();
}

// A pair that is consistent but that the TLS library refuses (a 512-bit key): the server serves with the
// built-in certificate instead of failing every start while cdut.txt keeps that CDUT.
TEST_F(CdutServer, RefusedCdutTlsMaterialFallsBackToTheBuiltInCertificate) {
    trustMakerCa();
    pki::CertSpec spec = testPki.leafSpec("127.0.0.1", {0x20, 0x02});
    spec.keyUsage = "critical,digitalSignature,keyEncipherment";
    spec.extendedKeyUsage = "serverAuth";
    spec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    pki::Entity weak = testPki.issue(spec, pki::makeRsaKey(512), &testPki.intermediate);
    fs::create_directories(dataFolder);
    std::ofstream(dataFolder / "cdut.txt", std::ios::binary) << cdutToken(60, &weak);
    useEndpoints("");
    start();
    int port = waitForPort();
    ASSERT_NE(port, 0) << excerpt();
    pki::Cert builtin = cdut::materialCert("localhost.pem");
    EXPECT_EQ(servedCertificate(port, {cdut::materialCert("localhost-ca.pem")}), pki::certDer(builtin.get())) << excerpt();
    EXPECT_NE(log().find("The TLS certificate of the CDUT was refused. The built-in TLS certificate is used instead."),
              std::string::npos)
        << excerpt();
    process.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << excerpt();
}

}  // namespace
