#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/session/ConsoleSession.h"
#include "platform/session/FileVersion.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/NamedEvent.h"
#include "platform/session/ProcessList.h"
#include "platform/session/ProcessUser.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A fresh platform root and no SSH variables for each test.
class SessionRoot : public ::testing::Test {
protected:
    fs::path root;
    std::vector<std::pair<std::string, std::string>> saved;
    void SetUp() override {
        char tmpl[] = "/tmp/qiv-session-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("MERIDANE_PLATFORM_ROOT", root.c_str(), 1);
        for (const char* v : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
            if (const char* value = std::getenv(v)) saved.emplace_back(v, value);
            ::unsetenv(v);
        }
    }
    void TearDown() override {
        for (auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
        ::unsetenv("MERIDANE_PLATFORM_ROOT");
        fs::remove_all(root);
    }
    void describeSession(const std::string& text) {
        fs::create_directories(root / "session");
        std::ofstream(root / "session" / "console") << text;
    }
};

TEST_F(SessionRoot, ProcessUserIsNameAtHost) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(getProcessUserName(), std::string(::getpwuid(::geteuid())->pw_name) + "@" + host);
    EXPECT_FALSE(getProcessUserNameW().empty());
}

TEST_F(SessionRoot, ConsoleCheckFollowsTheSession) {
    auto query = makeSessionQuery();
    std::string me = getProcessUserName();
    EXPECT_EQ(checkConsoleSession(*query, me), ConsoleCheck::ProcessUserOnConsole);
    ::setenv("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22", 1);
    EXPECT_EQ(checkConsoleSession(*query, me), ConsoleCheck::RemoteSession);
    ::unsetenv("SSH_CONNECTION");

    std::string upper = me;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string file;
        ConsoleCheck expected;
    } cases[] = {{"user=" + upper + "\nprotocol=console\n", ConsoleCheck::ProcessUserOnConsole},
                 {"user=someone@else\n", ConsoleCheck::OtherUser},
                 {"protocol=remote\n", ConsoleCheck::RemoteSession},
                 {"user=none\n", ConsoleCheck::NoActiveSession}};
    for (const auto& c : cases) {
        describeSession(c.file);
        EXPECT_EQ(checkConsoleSession(*query, me), c.expected) << c.file;
    }
}

TEST_F(SessionRoot, AStopEventIsOpenedOnlyWhenAnotherProcessMadeIt) {
    std::u16string name = u"alice@host";
    EXPECT_FALSE(NamedEvent::open(name));
    auto made = NamedEvent::create(name);
    ASSERT_TRUE(made);
    auto opened = NamedEvent::open(name);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->isSignalled());
    pid_t child = ::fork();
    if (child == 0) {
        auto e = NamedEvent::open(name);
        std::_Exit(e && e->set() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(opened->isSignalled());
    made->reset();
    EXPECT_FALSE(opened->isSignalled());
    made.reset();
    EXPECT_FALSE(NamedEvent::open(name));   // the maker took it away
}

TEST_F(SessionRoot, EventNamesAreEncodedIntoOneFileName) {
    EXPECT_EQ(fs::path(NamedEvent::pathFor(u"a/b c@d")).filename().string(), "a%2Fb%20c@d");
}

TEST_F(SessionRoot, TheInstanceLockAdmitsOneHolder) {
    std::string file = (root / "qiv.lock").string();
    {
        auto first = InstanceLock::acquire(file);
        ASSERT_TRUE(first);
        EXPECT_FALSE(InstanceLock::acquire(file));
    }
    EXPECT_TRUE(InstanceLock::acquire(file));
}

TEST(ProcessList, CountsOtherProcessesOfTheSameUserByName) {
    EXPECT_EQ(countSameUserProcesses("no-such-program-qiv"), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    // The child shows as "sleep" once it has exec'd.
    int result = 0;
    for (int i = 0; i < 200 && result != 2; ++i) {
        result = countSameUserProcesses("/usr/bin/sleep");
        if (result != 2) ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(countSameUserProcesses("x", "/nonexistent-proc"), -1);
}

TEST(FileVersion, CommasBecomeDotsAndSpacesGo) {
    EXPECT_EQ(normalizeFileVersion("1, 2, 3, 4"), "1.2.3.4");
    EXPECT_EQ(normalizeFileVersion(std::string_view("1,0\0,5", 6)), "1.0.5");
    EXPECT_EQ(getFileVersion(), "1.0.0.0");
}

}  // namespace
