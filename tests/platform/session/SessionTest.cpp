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
#include "platform/session/Logind.h"
#include "platform/session/NamedEvent.h"
#include "platform/base/Paths.h"
#include "platform/session/ProcessList.h"
#include "platform/session/ProcessUser.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A fresh platform root and no SSH variables for each test.
class SessionRoot : public ::testing::Test {
protected:
    fs::path root;
    // Holds just the variables that were set before the test, for TearDown to put back. One that a
    // test sets itself is not removed there, so the test has to unset it.
    std::vector<std::pair<std::string, std::string>> saved;
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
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
    // Replaces the session file on each call. The stream is a temporary, so the text is flushed
    // and closed before the caller's next check reads it.
    void describeSession(const std::string& text) {
        fs::create_directories(root / "session");
        std::ofstream(root / "session" / "console") << text;
    }
};

TEST_F(SessionRoot, ProcessUserIsNameAtHost) {
    // The buffer starts zeroed and its last byte is withheld from the call, so the name stays
    // terminated even if it is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(getProcessUserName(), std::string(::getpwuid(::geteuid())->pw_name) + "@" + host);
    EXPECT_FALSE(getProcessUserNameW().empty());
}

TEST_F(SessionRoot, ConsoleCheckFollowsTheSession) {
    // One query object serves the whole test while the variables and the file change around it, so
    // each check has to look at them anew.
    auto query = makeSessionQuery();
    std::string me = getProcessUserName();
    // With no session file and no SSH variables, the user of this process counts as being on the
    // console.
    EXPECT_EQ(checkConsoleSession(*query, me), ConsoleCheck::ProcessUserOnConsole);
    ::setenv("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22", 1);
    EXPECT_EQ(checkConsoleSession(*query, me), ConsoleCheck::RemoteSession);
    ::unsetenv("SSH_CONNECTION");

    std::string upper = me;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold. The upper-case copy, host included, must still match the user.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string file;
        // Either line may be missing: a user without a protocol is still compared, and a remote
        // protocol decides without a user. The user "none" means that nobody is there.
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
    // Opening must not create: before the maker exists there is nothing to find.
    EXPECT_FALSE(NamedEvent::open(name));
    auto made = NamedEvent::create(name);
    ASSERT_TRUE(made);
    auto opened = NamedEvent::open(name);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->isSignalled());
    pid_t child = ::fork();
    if (child == 0) {
        auto e = NamedEvent::open(name);
        // _Exit skips destructors. The child holds a copy of made, and destroying that would take
        // the event's name away from the parent.
        std::_Exit(e && e->set() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent sees the signal through its own opened object, although the child set it through
    // another one.
    EXPECT_TRUE(opened->isSignalled());
    // This clears the signal, whereas made.reset() below destroys the maker. The opened object is
    // still alive then, but the name goes with the maker and not with the last user.
    made->reset();
    EXPECT_FALSE(opened->isSignalled());
    made.reset();
    EXPECT_FALSE(NamedEvent::open(name));   // the maker took it away
}

TEST_F(SessionRoot, EventNamesAreEncodedIntoOneFileName) {
    // The slash becomes %2F and the space %20, while @ stays. A slash left as it is would have
    // split the path, and filename() would return only its last part.
    EXPECT_EQ(fs::path(NamedEvent::pathFor(u"a/b c@d")).filename().string(), "a%2Fb%20c@d");
}

TEST_F(SessionRoot, TheInstanceLockAdmitsOneHolder) {
    std::string file = (root / "qiv.lock").string();
    {
        // The lock lasts as long as this object. A second attempt fails even within the same
        // process, and the closing brace frees the lock for the last attempt.
        auto first = InstanceLock::acquire(file);
        ASSERT_TRUE(first);
        EXPECT_FALSE(InstanceLock::acquire(file));
    }
    EXPECT_TRUE(InstanceLock::acquire(file));
}

// A "sleep" started with the given platform root in its environment; killed by the caller.
pid_t sleeperWithRoot(const std::string& root) {
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("MERIDANE_PLATFORM_ROOT", root.c_str(), 1);
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        // Reached only if exec fails; otherwise sleep has replaced this process image.
        std::_Exit(127);
    }
    return child;
}

// Waits (generously) until the count gives `wanted`; returns the last count.
int countUntil(int wanted, const std::string& name, const std::string& root) {
    // A value that no caller waits for, so the loop runs at least once.
    int result = -5;
    // 3000 tries 10 ms apart give about 30 s. Polling is needed because, between fork and exec,
    // the child does not yet run as sleep with its new environment.
    for (int i = 0; i < 3000 && result != wanted; ++i) {
        result = countSameUserProcesses(name, "/proc", root);
        if (result != wanted) ::usleep(10000);
    }
    return result;
}

TEST(ProcessList, CountsOtherProcessesOfTheSameUserOnTheSameMachineOnly) {
    EXPECT_EQ(countSameUserProcesses("no-such-program-qiv"), 0);
    char tmpl[] = "/tmp/qiv-proc-XXXXXX";
    const std::string base = ::mkdtemp(tmpl);
    const std::string mine = base + "/mine", other = base + "/other";
    // Another emulated machine of this user: seen, but not counted as an instance of ours.
    pid_t elsewhere = sleeperWithRoot(other);
    // One sleeper under the asked root is expected to give 2, and withBoth must stay at 2 although
    // the sleeper of the other root is then running as well.
    int withOther = countUntil(2, "/usr/bin/sleep", other);
    // Taken before the second sleeper starts, while only the foreign one runs. The detour through
    // ".." and the "/." further down must be treated as the same root as mine.
    int fromMine = countSameUserProcesses("/usr/bin/sleep", "/proc", mine + "/../mine");
    pid_t here = sleeperWithRoot(mine);
    int withBoth = countUntil(2, "/usr/bin/sleep", mine + "/.");
    // The children are killed and reaped before the results are checked, so a failed expectation
    // leaves no sleeper behind.
    for (pid_t p : {elsewhere, here}) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    fs::remove_all(base);
    EXPECT_EQ(withOther, 2);
    EXPECT_NE(fromMine, 2);
    EXPECT_EQ(withBoth, 2);
    // A process directory that cannot be read gives -1, distinct from the 0 for no match.
    EXPECT_EQ(countSameUserProcesses("x", "/nonexistent-proc"), -1);
}

TEST(ProcessList, TheRootOfAProcessFollowsTheDefaultRule) {
    auto self = platformRootOfProcess("/proc/self");
    ASSERT_TRUE(self);
    // Both sides are brought to canonical form, so a symbolic link in the root's path makes no
    // difference.
    EXPECT_EQ(*self, fs::weakly_canonical(platformRoot()).string());
    // The lambda stands in for the environment, with nullopt for an unset variable. With HOME
    // alone, the root lies under its .local/share.
    EXPECT_EQ(platformRootIn([](const char* n) -> std::optional<std::string> {
                  if (std::string(n) == "HOME") return "/home/u";
                  return std::nullopt;
              }),
              "/home/u/.local/share/meridane-qiv/platform");
    // An empty MERIDANE_PLATFORM_ROOT counts as unset, so XDG_DATA_HOME decides and replaces the
    // whole .local/share part.
    EXPECT_EQ(platformRootIn([](const char* n) -> std::optional<std::string> {
                  if (std::string(n) == "XDG_DATA_HOME") return "/d";
                  if (std::string(n) == "MERIDANE_PLATFORM_ROOT") return "";
                  return std::nullopt;
              }),
              "/d/meridane-qiv/platform");
}

TEST(FileVersion, CommasBecomeDotsAndSpacesGo) {
    EXPECT_EQ(normalizeFileVersion("1, 2, 3, 4"), "1.2.3.4");
    // The explicit length of 6 carries the zero byte into the call; it is dropped just as spaces
    // are.
    EXPECT_EQ(normalizeFileVersion(std::string_view("1,0\0,5", 6)), "1.0.5");
    EXPECT_EQ(getFileVersion(), "1.0.0.0");
}

}  // namespace

namespace {
// Answers with the session it was given, so checkConsoleSession can be tested apart from the way a
// session is found.
class FixedQuery : public ISessionQuery {
public:
    explicit FixedQuery(std::optional<ActiveSession> s) : s_(std::move(s)) {}
    std::optional<ActiveSession> activeSession() const override { return s_; }

private:
    std::optional<ActiveSession> s_;
};

// The test changes these fields between calls. An empty seat with present still true means that
// logind runs but nobody is active on the seat.
class FakeLogind : public platform::ILogind {
public:
    bool present = true;
    std::optional<platform::SeatSession> seat;
    bool available() const override { return present; }
    std::optional<platform::SeatSession> activeSeatSession() const override { return seat; }
};
}  // namespace

TEST(Logind, TheSeatsActiveSessionDecides) {
    // A name that fits no case below, so it is plain to see whenever the fallback was used.
    const ActiveSession fallback{"fallback@host", SessionProtocol::Console};
    const std::string me = getProcessUserName();
    FakeLogind logind;
    // The seat gives a numeric user id, which must be turned into the same name@host form that
    // getProcessUserName returns. The second member marks the session as remote.
    logind.seat = platform::SeatSession{::geteuid(), false};
    auto s = activeSessionFromLogind(logind, fallback);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user, me);
    EXPECT_EQ(checkConsoleSession(FixedQuery(s), me), ConsoleCheck::ProcessUserOnConsole);

    logind.seat = platform::SeatSession{::geteuid(), true};
    EXPECT_EQ(checkConsoleSession(FixedQuery(activeSessionFromLogind(logind, fallback)), me),
              ConsoleCheck::RemoteSession);

    // Any id other than our own has to come out as another user; the test creates no account for
    // it.
    logind.seat = platform::SeatSession{::geteuid() + 4242, false};
    EXPECT_EQ(checkConsoleSession(FixedQuery(activeSessionFromLogind(logind, fallback)), me), ConsoleCheck::OtherUser);

    logind.seat.reset();
    // An empty seat is an answer in itself: the fallback applies only when logind is not
    // available, as the last step shows.
    EXPECT_FALSE(activeSessionFromLogind(logind, fallback));

    logind.present = false;   // a container: today's rule
    EXPECT_EQ(activeSessionFromLogind(logind, fallback)->user, "fallback@host");
}
