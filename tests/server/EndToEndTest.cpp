// Starts the real executable in a private machine state and talks to it over wss.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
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
    void start(const std::string& executable = std::string(std::getenv("MERIDANE_OUT_DIR")) + "/meridane-qiv") {
        pid = ::fork();
        if (pid == 0) {
            ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
    }
    // The exit code, or -1000 when the process did not end in time (it is then killed).
    int waitForExit(std::chrono::seconds limit = 20s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1000;
    }
    std::string log() const {
        std::ifstream in(userTemp / "meridane-qiv.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    int waitForPort() {
        static const std::regex listening("Listening on port (\\d+)");
        for (int i = 0; i < 1000; ++i) {
            std::smatch m;
            std::string text = log();
            if (std::regex_search(text, m, listening)) return std::stoi(m[1]);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                ADD_FAILURE() << "the server ended early:\n" << text;
                return 0;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the server did not start listening:\n" << log();
        return 0;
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
        EXPECT_EQ(*error7, R"({"type":"ERROR","errMessage":"","errModule":"meridane-qiv","errCode":"7"})");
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
    expectNoTemporaryTlsFiles();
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
    fs::create_directories(userTemp);
    fs::permissions(userTemp, fs::perms::owner_all);
    auto held = platform::InstanceLock::acquire((userTemp / "meridane-qiv.lock").string());
    ASSERT_TRUE(held);
    start();
    EXPECT_EQ(waitForExit(), 2);
    EXPECT_NE(log().find("There is another process running."), std::string::npos);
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
