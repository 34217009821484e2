/*
 * Checks that registry contents are shared between processes: children forked from the test write
 * through the same API, and the parent then reads back what they stored. spawn turns the return
 * value of a body into the exit status of the child, and exitCode waits for that child and hands
 * the status back. An assertion made in a child would not reach the parent's test result, so
 * children report the step that failed by number and the parent asserts on it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/registry/Registry.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace regtest;

namespace {

class RegistryProcesses : public testsupport::PlatformTest {
protected:
    // Runs `body` in a child process; its result becomes the child's exit code.
    template <class Body>
    pid_t spawn(Body body) {
        const pid_t pid = fork();
        // _exit ends the child without running exit handlers or destructors, so the copied test
        // runner and fixture do no clean-up of their own in the child.
        if (pid == 0) _exit(body());
        return pid;
    }
    // A child ended by a signal gives -1, which no real status can equal, since WEXITSTATUS yields
    // 0 to 255.
    int exitCode(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
};

TEST_F(RegistryProcesses, AnotherProcessSeesAWriteAtItsNextCall) {
    auto key = create(HKEY_CURRENT_USER, u"Shared");
    ASSERT_EQ(setW(key.get(), u"V", REG_SZ, sz(u"from parent")), 0);
    const pid_t child = spawn([&] {
        DWORD size = 0;
        // The child uses the handle it inherited through fork. "from parent" is 11 characters, 12
        // with the terminator, so the wide size must be 24 bytes.
        if (RegQueryValueExW(key.get(), u"V", nullptr, nullptr, nullptr, &size) != 0 || size != 24) return 1;
        return setW(key.get(), u"V", REG_SZ, sz(u"from child")) == 0 ? 0 : 2;
    });
    // Waiting here puts the child's write before the parent's read below.
    ASSERT_EQ(exitCode(child), 0);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "Shared", "V"), "from child");
}

TEST_F(RegistryProcesses, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 4, kValues = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        children.push_back(spawn([w] {
            // Keys are opened and closed anew in each round, so the four writers keep interleaving
            // on whole open, write and close sequences.
            for (int i = 0; i < kValues; ++i) {
                const std::string keyPath = "Writers\\W" + std::to_string(w);
                const std::string name = "V" + std::to_string(i);
                HKEY key = nullptr;
                // Every writer also touches one common key.
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Writers", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr) != 0)
                    return 1;
                // The writer's number is part of the name, such as "2-V7", so no two writers store
                // the same value and a lost write lowers the count checked below.
                const std::string common = std::to_string(w) + "-" + name;
                const LSTATUS e1 = RegSetValueExA(key, common.c_str(), 0, REG_SZ,
                                                  reinterpret_cast<const BYTE*>(common.c_str()),
                                                  static_cast<DWORD>(common.size() + 1));
                RegCloseKey(key);
                if (e1 != 0 || RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                               nullptr, &key, nullptr) != 0)
                    return 2;
                const LSTATUS e2 = RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                                  reinterpret_cast<const BYTE*>(name.c_str()),
                                                  static_cast<DWORD>(name.size() + 1));
                RegCloseKey(key);
                if (e2 != 0) return 3;
            }
            return 0;
        }));
    }
    // All children must have ended before the totals are read.
    for (pid_t child : children) EXPECT_EQ(exitCode(child), 0);

    auto writers = open(HKEY_LOCAL_MACHINE, u"Writers");
    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(writers.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(subKeys, static_cast<DWORD>(kWriters));
    // 4 writers with 40 values each leave 160 values in the common key, beside the subkeys W0 to
    // W3.
    EXPECT_EQ(values, static_cast<DWORD>(kWriters * kValues));
    for (int w = 0; w < kWriters; ++w) {
        const std::string keyPath = "Writers\\W" + std::to_string(w);
        EXPECT_EQ(testsupport::readString(HKEY_LOCAL_MACHINE, keyPath, "V0"), "V0");
        EXPECT_EQ(testsupport::readString(HKEY_LOCAL_MACHINE, keyPath, "V" + std::to_string(kValues - 1)),
                  "V" + std::to_string(kValues - 1));
    }
}

}  // namespace
