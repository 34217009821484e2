// Starts the real executable in a private machine state and talks to it over wss.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/NamedEvent.h"
#include "platform/session/ProcessUser.h"
#include "tests/support/cdut/DefaultSetup.h"
#include "tests/support/wsclient/WsClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Server : public ::testing::Test {
protected:
    fs::path home, tmp, userTemp;
    pid_t pid = -1;

    void SetUp() override {
        char tmpl[] = "/tmp/qiv-e2e-XXXXXX";
        home = ::mkdtemp(tmpl);
        tmp = home / "tmp";
        fs::create_directories(tmp);
        userTemp = tmp / ("meridane-qiv-" + std::to_string(::getuid()));
        ::setenv("MERIDANE_PLATFORM_ROOT", (home / "root").c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        for (const char* v : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) ::unsetenv(v);
        ASSERT_TRUE(testsupport::cdut::seedDefaultSetup((home / "data").string()));
        // The console belongs to this user whatever the machine running the tests has (logind or not).
        for (const char* root : {"root", "root3"}) {
            fs::create_directories(home / root / "session");
            std::ofstream(home / root / "session" / "console") << "user=" << platform::getProcessUserName() << "\n";
        }
        setValue(platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Meridane\\Meridane Halvern\\Authentication",
                 u"AuthenticateServer", u"1");
        setValue(platform::HKEY_CURRENT_USER, u"SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails", u"LogLevel",
                 u"5");
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(home);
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
    static std::string executable() { return std::string(std::getenv("MERIDANE_OUT_DIR")) + "/meridane-qiv"; }
    // Starts the executable with its console (standard error) in a file; `env` overrides variables.
    static pid_t spawn(const std::string& program, const fs::path& console,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
        pid_t child = ::fork();
        if (child == 0) {
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        return child;
    }
    void start(const std::string& program = executable()) { pid = spawn(program, home / "console.txt"); }
    // The exit code, or -1000 when the process did not end in time (it is then killed).
    static int waitForExitOf(pid_t& p, std::chrono::seconds limit = 60s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(p, &status, WNOHANG) == p) {
                p = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1000;
    }
    int waitForExit(std::chrono::seconds limit = 60s) { return waitForExitOf(pid, limit); }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::string log() const { return read(userTemp / "meridane-qiv.log"); }
    std::string console() const { return read(home / "console.txt"); }
    // The port a server says on its console that it listens on; 0 when it ended or never said so.
    static int waitForPortOf(pid_t& p, const fs::path& consoleFile) {
        static const std::regex listening("listening on wss://localhost:(\\d+)");
        auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            std::smatch m;
            std::string text = read(consoleFile);
            if (std::regex_search(text, m, listening)) return std::stoi(m[1]);
            int status = 0;
            if (::waitpid(p, &status, WNOHANG) == p) {
                p = -1;
                ADD_FAILURE() << "the server ended early:\n" << text;
                return 0;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the server did not start listening:\n" << read(consoleFile);
        return 0;
    }
    int waitForPort() {
        int port = waitForPortOf(pid, home / "console.txt");
        if (port == 0) ADD_FAILURE() << log();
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
    ::kill(pid, SIGINT);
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
    ::kill(pid, SIGINT);
    EXPECT_FALSE(client->receive());
    EXPECT_EQ(client->closeCode(), 1001);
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

TEST_F(Server, StopsWhenItsStopEventIsSignalled) {
    auto event = platform::NamedEvent::create(platform::getProcessUserNameW());
    ASSERT_TRUE(event);
    start();
    ASSERT_NE(waitForPort(), 0);
    event->set();
    EXPECT_EQ(waitForExit(), 0) << log();
    expectNoTemporaryTlsFiles();
}

TEST_F(Server, ASecondInstanceOfTheUserEndsWithTwo) {
    fs::create_directories(home / "root" / "session");
    auto held = platform::InstanceLock::acquire((home / "root" / "session" / "meridane-qiv.lock").string());
    ASSERT_TRUE(held);
    start();
    EXPECT_EQ(waitForExit(), 2);
    EXPECT_NE(log().find("There is another process running."), std::string::npos);
    EXPECT_NE(console().find("another instance runs for this user"), std::string::npos) << console();
}

// The machine is the platform root: another temporary folder does not make a second machine, another root does.
TEST_F(Server, OneInstancePerUserAndMachineWhateverTheTemporaryFolder) {
    start();
    ASSERT_NE(waitForPort(), 0);
    fs::path otherTmp = home / "tmp2";
    fs::create_directories(otherTmp);
    pid_t second = spawn(executable(), home / "console2.txt", {{"TMPDIR", otherTmp.string()}});
    EXPECT_EQ(waitForExitOf(second), 2) << read(home / "console2.txt");
    EXPECT_NE(read(home / "console2.txt").find("another instance runs for this user"), std::string::npos);

    // The other machine trusts the CDUT's signer too, so that it starts without looking for one.
    ::setenv("MERIDANE_PLATFORM_ROOT", (home / "root3").c_str(), 1);
    ASSERT_TRUE(testsupport::cdut::seedDefaultSetup((home / "data").string()));
    ::setenv("MERIDANE_PLATFORM_ROOT", (home / "root").c_str(), 1);
    pid_t third = spawn(executable(), home / "console3.txt",
                        {{"TMPDIR", otherTmp.string()}, {"MERIDANE_PLATFORM_ROOT", (home / "root3").string()}});
    int port = waitForPortOf(third, home / "console3.txt");
    EXPECT_NE(port, 0);
    if (third > 0) {
        ::kill(third, SIGINT);
        EXPECT_EQ(waitForExitOf(third), 0);
    }
}

TEST_F(Server, AnotherUserOnTheConsoleEndsWithZero) {
    fs::create_directories(home / "root" / "session");
    std::ofstream(home / "root" / "session" / "console") << "user=someone@elsewhere\n";
    start();
    EXPECT_EQ(waitForExit(), 0);
    EXPECT_NE(log().find("not running under the user account that has the console"), std::string::npos);
}

TEST_F(Server, AFailedFipsSetUpEndsWithMinusOne) {
    // The executable and its libraries without the OpenSSL configuration beside them.
    fs::path bin = home / "bin";
    fs::create_directories(bin);
    std::string out = std::getenv("MERIDANE_OUT_DIR");
    for (const char* f : {"meridane-qiv", "libLumoBridge.so", "libVOLMERES_LANG.so"})
        if (fs::exists(out + "/" + f)) fs::copy_file(out + "/" + f, bin / f);
    start((bin / "meridane-qiv").string());
    EXPECT_EQ(waitForExit(), 255);
    EXPECT_NE(log().find("Failed to load OpenSSL configuration."), std::string::npos);
}

}  // namespace
