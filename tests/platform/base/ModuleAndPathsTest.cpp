#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base/Module.h"
#include "platform/base/Paths.h"

using namespace platform;

TEST(Module, PathsOfTheRunningProgram) {
    const std::string exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], '/');
    EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(&executablePath)), exe);   // statically linked here
    EXPECT_EQ(directoryOf("/a/b/c.so"), "/a/b");
    EXPECT_EQ(libraryFileName("VOLMERES_LANG"), "libVOLMERES_LANG.so");
}

TEST(Module, LoadsOnlyAbsolutePaths) {
    std::string error;
    EXPECT_FALSE(loadLibrary("libc.so.6", &error));
    EXPECT_NE(error.find("relative"), std::string::npos);
    EXPECT_FALSE(loadLibrary("", &error));
    EXPECT_FALSE(loadLibrary("/nonexistent/libx.so", &error));
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mq-paths-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
        else unsetenv("TMPDIR");
        std::filesystem::remove_all(dir_);
    }
    std::string dir_, oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(TempFolder, UserTempDirIsPrivate) {
    auto d = userTempDir();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, dir_ + "/meridane-qiv-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(stat(d->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempFolder, UserTempDirRefusesAFileOrALink) {
    const std::string expected = dir_ + "/meridane-qiv-" + std::to_string(getuid());
    ASSERT_EQ(symlink("/tmp", expected.c_str()), 0);
    EXPECT_FALSE(userTempDir().has_value());
}

TEST_F(TempFolder, AtomicWriteReplacesWholeFiles) {
    const std::string f = dir_ + "/sub/dir/file";
    ASSERT_TRUE(makeDirectories(dir_ + "/sub/dir"));
    ASSERT_TRUE(writeFileAtomic(f, "first"));
    ASSERT_TRUE(writeFileAtomic(f, "second"));
    EXPECT_EQ(readFile(f), "second");
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(writeFileAtomic(dir_ + "/missing/file", "x"));
    EXPECT_FALSE(readFile(dir_ + "/missing/file").has_value());
}
