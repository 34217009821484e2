// Starts the real executable in a private machine state and talks to it over wss.
#include <gtest/gtest.h>

#include <signal.h>
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/NamedEvent.h"
#include "platform/session/ProcessUser.h"
#include "tests/support/cdut/DefaultSetup.h"
#include "tests/support/server/PrivateMachine.h"
#include "tests/support/server/ServerProcess.h"
#include "tests/support/wsclient/WsClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Server : public ::testing::Test {
protected:
    testsupport::server::PrivateMachine machine{{"qiv-e2e", {"root", "root3"}, true}};
    const fs::path home = machine.home();
    const fs::path userTemp = machine.userTemp();
    testsupport::server::ServerProcess server;

    void SetUp() override {
        ASSERT_EQ(machine.error(), "");
        setValue(platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Meridane\\Meridane Halvern\\Authentication",
                 u"AuthenticateServer", u"1");
        setValue(platform::HKEY_CURRENT_USER, u"SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails", u"LogLevel",
                 u"5");
    }
    static void setValue(platform::HKEY hive, const char16_t* key, const char16_t* name, const std::u16string& value) {
        platform::HKEY k = nullptr;
        ASSERT_EQ(platform::RegCreateKeyExW(hive, key, 0, nullptr, 0, platform::KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  0);
        ASSERT_EQ(platform::RegSetValueExW(k, name, 0, platform::REG_SZ,
                                           reinterpret_cast<const platform::BYTE*>(value.c_str()),
                                           static_cast<platform::DWORD>((value.size() + 1) * 2)),
                  0);
        platform::RegCloseKey(k);
    }
    static std::string executable() { return testsupport::server::ServerProcess::executable(); }
    void start(const std::string& program = executable()) { server.start(home / "console.txt", program); }
    int waitForExit() { return server.waitForExit(); }
    std::string log() const { return machine.log(); }
    std::string console() const { return server.console(); }
    int waitForPort() {
        std::string why;
        int port = server.waitForPort(&why);
        if (port == 0) ADD_FAILURE() << why << "\n" << log();
        return port;
    }
    void expectVersionFrom(const std::string& host, int port) {
        std::string error;
        auto client = TestSupport::WsClient::connect(host, port, &error);
        ASSERT_TRUE(client) << host << ": " << error << "\n" << log();
        auto reply = client->receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, R"({"type":"VERSION","version":"1.0.0.0","edition":"Enterprise","api":"1.2"})");
        ASSERT_TRUE(client->sendText("{}"));
        auto error7 = client->receive();
        ASSERT_TRUE(error7);
        EXPECT_EQ(*error7, R"({"type":"ERROR","errMessage":"The request has none of the members 'params', 'certName' or 'inToken'.","errModule":"meridane-qiv","errCode":"7"})");
    }
    void expectNoTemporaryTlsFiles() {
        for (auto& e : fs::directory_iterator(userTemp))
            EXPECT_NE(e.path().filename().string().rfind("qiv", 0), 0u) << e.path();
    }
};

TEST_F(Server, ServesVersionOnBothLoopbacksAndStopsOnSigint) {
    start();
    int port = waitForPort();
    ASSERT_NE(port, 0);
    expectVersionFrom("127.0.0.1", port);
    expectVersionFrom("::1", port);
    server.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << log();
    EXPECT_NE(log().find("libwebsockets exited cleanly"), std::string::npos);
    EXPECT_NE(console().find("log file " + (userTemp / "meridane-qiv.log").string()), std::string::npos) << console();
    EXPECT_NE(console().find("stopped: interrupted (SIGINT)"), std::string::npos) << console();
    expectNoTemporaryTlsFiles();
}

TEST_F(Server, ClientsAreToldGoingAwayWhenTheServerStops) {
    start();
    int port = waitForPort();
    ASSERT_NE(port, 0);
    auto client = TestSupport::WsClient::connect("127.0.0.1", port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->receive());   // VERSION
    server.signal(SIGINT);
    EXPECT_FALSE(client->receive());
    EXPECT_EQ(client->closeCode(), 1001);
    EXPECT_EQ(waitForExit(), 0) << log();
}

// Whether a TLS 1.2 handshake offering only `suite` succeeds against the server.
bool tls12HandshakeWith(int port, const char* suite) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx.get(), 0);   // offer what is asked, however weak
    if (SSL_CTX_set_cipher_list(ctx.get(), suite) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        SSL_set_tlsext_host_name(ssl.get(), "localhost");
        ok = SSL_connect(ssl.get()) == 1;
    }
    ::close(fd);
    return ok;
}

TEST_F(Server, Tls12OffersOnlyForwardSecretAeadSuites) {
    start();
    int port = waitForPort();
    ASSERT_NE(port, 0);
    const struct {
        const char* suite;
        bool accepted;
    } cases[] = {
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"AES256-CCM", false},                // static RSA key exchange
        {"AES128-CCM8", false},
        {"AES256-GCM-SHA384", false},
        {"ECDHE-RSA-AES256-SHA384", false},   // CBC
        {"ECDHE-RSA-AES128-SHA256", false},
        {"DHE-RSA-AES256-GCM-SHA384", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tls12HandshakeWith(port, c.suite), c.accepted) << c.suite;
    // The refused ones leave the server serving.
    expectVersionFrom("127.0.0.1", port);
    server.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << log();
}

// Silent connections (no TLS handshake, no upgrade) must not take the room of real clients.
TEST_F(Server, AFreshClientIsServedWhileFiftySilentConnectionsAreHeld) {
    start();
    int port = waitForPort();
    ASSERT_NE(port, 0);
    std::vector<int> silent;
    for (int i = 0; i < 50; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        silent.push_back(fd);
    }
    std::string error;
    auto client = TestSupport::WsClient::connect("127.0.0.1", port, &error, 60);
    ASSERT_TRUE(client) << error;
    auto reply = client->receive();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("\"type\":\"VERSION\""), std::string::npos);
    for (int fd : silent) ::close(fd);
}

// The machine is the platform root: another temporary folder does not make a second machine, another root does.
TEST_F(Server, OneInstancePerUserAndMachineWhateverTheTemporaryFolder) {
    start();
    ASSERT_NE(waitForPort(), 0);
    fs::path otherTmp = home / "tmp2";
    fs::create_directories(otherTmp);
    testsupport::server::ServerProcess second, third;
    second.start(home / "console2.txt", executable(), {{"TMPDIR", otherTmp.string()}});
    EXPECT_EQ(second.waitForExit(), 2) << second.console();
    EXPECT_NE(second.console().find("another instance runs for this user"), std::string::npos);

    // The other machine trusts the CDUT's signer too, so that it starts without looking for one.
    ::setenv("MERIDANE_PLATFORM_ROOT", (home / "root3").c_str(), 1);
    ASSERT_TRUE(testsupport::cdut::seedDefaultSetup(machine.dataHome().string()));
    ::setenv("MERIDANE_PLATFORM_ROOT", (home / "root").c_str(), 1);
    third.start(home / "console3.txt", executable(),
                {{"TMPDIR", otherTmp.string()}, {"MERIDANE_PLATFORM_ROOT", (home / "root3").string()}});
    std::string why;
    EXPECT_NE(third.waitForPort(&why), 0) << why;
    if (third.running()) {
        third.signal(SIGINT);
        EXPECT_EQ(third.waitForExit(), 0);
    }
}

// The exit codes that the systemd user unit names in RestartPreventExitStatus (every assignment, numbers only).
std::set<int> unitLeavesDown() {
    std::ifstream unit(fs::path(std::getenv("MERIDANE_SOURCE_DIR")) / "tools/systemd/meridane-qiv.service");
    std::set<int> codes;
    const std::string key = "RestartPreventExitStatus=";
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream values(line.substr(key.size()));
        if (values.str().empty()) codes.clear();   // an empty assignment resets the list
        for (std::string v; values >> v;)
            if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) codes.insert(std::stoi(v));
    }
    return codes;
}

// The unit starts the server again after an end by design and leaves it down after a refusal to run here
// (another user holds the console, the stop event is set) or a second instance: the executable's own exit
// codes, checked against the unit file.
TEST_F(Server, TheUnitRestartsEndsByDesignAndLeavesRefusalsDown) {
    const std::set<int> leftDown = unitLeavesDown();
    ASSERT_FALSE(leftDown.empty());
    std::optional<platform::NamedEvent> event;
    std::optional<platform::InstanceLock> held;
    const struct Case {
        const char* name;
        int code;
        bool restarted;
        std::function<void()> before;   // before the start
        std::function<void()> serving;  // once it listens; none: it must end without listening
        const char* logged;
        const char* console;
    } cases[] = {
        {"SIGINT", 0, true, [] {}, [&] { server.signal(SIGINT); }, "libwebsockets exited cleanly",
         "stopped: interrupted (SIGINT) (0)"},
        {"AnotherUserOnTheConsole", 3, false,
         [&] {
             fs::create_directories(home / "root" / "session");
             std::ofstream(home / "root" / "session" / "console") << "user=someone@elsewhere\n";
         },
         nullptr, "not running under the user account that has the console",
         "this user does not hold the active local console session; stopped (3: refused to run here"},
        {"StopEventSet", 3, false,
         [&] {
             event = platform::NamedEvent::create(platform::getProcessUserNameW());
             ASSERT_TRUE(event);
         },
         [&] { event->set(); }, "libwebsockets exited cleanly",
         "stopped: the stop event was signalled (3: refused to run here"},
        {"SecondInstance", 2, false,
         [&] {
             fs::create_directories(home / "root" / "session");
             auto lock = platform::InstanceLock::acquire((home / "root" / "session" / "meridane-qiv.lock").string());
             ASSERT_TRUE(lock);
             held.emplace(std::move(*lock));
         },
         nullptr, "There is another process running.", "another instance runs for this user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(userTemp / "meridane-qiv.log");
        c.before();
        start();
        if (c.serving) {
            ASSERT_NE(waitForPort(), 0);
            c.serving();
        }
        const int code = waitForExit();
        ASSERT_NE(code, testsupport::server::ServerProcess::kTimedOut) << log();
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        EXPECT_NE(console().find(c.console), std::string::npos) << console();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(leftDown.count(code) == 0, c.restarted) << "exit code " << code;
        expectNoTemporaryTlsFiles();
        // Back to a machine where this user holds the console and nothing stops the server.
        std::ofstream(home / "root" / "session" / "console") << "user=" << platform::getProcessUserName() << "\n";
        event.reset();
        held.reset();
    }
}

// The console's stop line names the code the process exits with.
TEST_F(Server, AFailedFipsSetUpEndsWith255) {
    // The executable and its libraries without the OpenSSL configuration beside them.
    fs::path bin = home / "bin";
    fs::create_directories(bin);
    std::string out = std::getenv("MERIDANE_OUT_DIR");
    for (const char* f : {"meridane-qiv", "libLumoBridge.so", "libVOLMERES_LANG.so"})
        if (fs::exists(out + "/" + f)) fs::copy_file(out + "/" + f, bin / f);
    start((bin / "meridane-qiv").string());
    EXPECT_EQ(waitForExit(), 255);
    EXPECT_NE(log().find("Failed to load OpenSSL configuration."), std::string::npos);
    EXPECT_NE(console().find("the OpenSSL FIPS set-up failed (see the log); stopped (255)"), std::string::npos)
        << console();
}

// A LogLevel the settings refuse leaves the default level, and the refusal is in the log at that level.
TEST_F(Server, ARefusedLogLevelIsSaidInTheLogAtTheDefaultLevel) {
    setValue(platform::HKEY_CURRENT_USER, u"SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails", u"LogLevel",
             u"loud");
    start();
    ASSERT_NE(waitForPort(), 0);
    server.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << log();
    EXPECT_NE(log().find("[LogLevel] holds [loud]"), std::string::npos) << log();
    EXPECT_EQ(log().find("Edition: "), std::string::npos) << "notices at the default level:\n" << log();
}

// A port of the list that another program holds is passed over with one notice: no error line, since the
// server starts as it should. (Servers of other test runs may hold ports of the list too: the port taken
// here is the first one no other program listens on.)
TEST_F(Server, APortTakenByAnotherProgramIsPassedOverWithOneNotice) {
    const int ports[] = {26666, 31222, 32444, 44555, 47777, 48888};
    int held = 0;
    int listener = -1;
    for (int port : ports) {
        listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        int off = 0, on = 1;
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // As the server binds: connections of an earlier server in TIME_WAIT do not hold the port.
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0) {
            held = port;
            break;
        }
        ::close(listener);
        listener = -1;
    }
    ASSERT_NE(held, 0) << "every port of the list is taken";
    start();
    const int port = waitForPort();
    ::close(listener);
    ASSERT_NE(port, 0);
    EXPECT_NE(port, held);
    server.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << log();
    const std::string text = log();
    EXPECT_EQ(text.find("] E: "), std::string::npos) << text;
    const std::string notice = "] N: Port " + std::to_string(held) + " is taken";
    const size_t at = text.find(notice);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(notice, at + 1), std::string::npos) << text;
}

// A log setting raised to its least is said in the log at the set-up's own level (errors and notices) and on
// the console.
TEST_F(Server, ALogSettingRaisedToItsLeastIsSaidInTheLogAndOnTheConsole) {
    const char16_t* key = u"SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails";
    setValue(platform::HKEY_CURRENT_USER, key, u"Maxfiles", u"0");
    setValue(platform::HKEY_CURRENT_USER, key, u"Maxfilesize", u"5");
    start();
    ASSERT_NE(waitForPort(), 0);
    server.signal(SIGINT);
    EXPECT_EQ(waitForExit(), 0) << log();
    for (const char* said : {"[Maxfiles] holds [0], below the least that keeps a working log; 1 is used",
                             "[Maxfilesize] holds [5], below the least that keeps a working log; 100 is used"}) {
        EXPECT_NE(log().find(said), std::string::npos) << log();
        EXPECT_NE(console().find(said), std::string::npos) << console();
    }
}

// Without a CDUT and without an edition the console says what start-up waits for and that pages will be
// refused, instead of a silent wait and a "listening" that serves nobody.
TEST(ServerConsole, SaysWhenStartUpWaitsForACdutAndWhenNoEditionIsSet) {
    testsupport::server::PrivateMachine machine{{"qiv-e2e", {"root"}, false}};
    ASSERT_EQ(machine.error(), "");
    testsupport::server::ServerProcess server;
    server.start(machine.home() / "console.txt");
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (server.console().find("no valid CDUT yet") == std::string::npos && server.alive() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    const std::string console = server.console();
    EXPECT_NE(console.find("no valid CDUT yet"), std::string::npos) << console;
    EXPECT_NE(console.find("no edition is set"), std::string::npos) << console;
    server.signal(SIGINT);
    EXPECT_EQ(server.waitForExit(), 0) << server.console();
}

}  // namespace

namespace {

// A user registry file cut short (the edition value "AuthenticateServer" in it, as the default setup keeps
// it) is said to be damaged, on the console and in the log, not taken for a missing value.
TEST(ServerConsole, SaysThatADamagedUserRegistryFileIsDamaged) {
    testsupport::server::PrivateMachine machine{{"qiv-e2e", {"root"}, true}};
    ASSERT_EQ(machine.error(), "");
    platform::HKEY k = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_CURRENT_USER,
                                        u"SOFTWARE\\Meridane\\Meridane Halvern\\Authentication", 0, nullptr, 0,
                                        platform::KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    const std::u16string zero = u"0";
    ASSERT_EQ(platform::RegSetValueExW(k, u"AuthenticateServer", 0, platform::REG_SZ,
                                       reinterpret_cast<const platform::BYTE*>(zero.c_str()), 4),
              0);
    platform::RegCloseKey(k);
    const fs::path hive = machine.home() / "root" / "registry" / "HKCU.hive";
    ASSERT_TRUE(fs::exists(hive));
    fs::resize_file(hive, fs::file_size(hive) / 2);

    testsupport::server::ServerProcess server;
    server.start(machine.home() / "console.txt");
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (server.console().find("listening on") == std::string::npos && server.alive() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    const std::string console = server.console();
    EXPECT_NE(console.find("the registry file " + hive.string() + " is damaged"), std::string::npos) << console;
    EXPECT_EQ(console.find("\"AuthenticateServer\" is missing"), std::string::npos) << console;
    EXPECT_NE(machine.log().find("The registry file " + hive.string() + " is damaged"), std::string::npos)
        << machine.log();
    server.signal(SIGINT);
    EXPECT_EQ(server.waitForExit(), 0) << server.console();
}

}  // namespace
