/*
 * Checks how the platform layer finds program and library paths, and how its file helpers make
 * private directories and replace files whole. The path tests call free functions directly. The
 * file tests run in a fixture that points TMPDIR at a fresh directory, so what userTempDir()
 * returns lies inside it, and that restores the variable before it deletes the directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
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
    // A code address resolves to the file it was loaded from. That is the program here, and would
    // be another file if this code moved to a shared library.
    EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(&executablePath)), exe);   // statically linked here
    EXPECT_EQ(directoryOf("/a/b/c.so"), "/a/b");
    EXPECT_EQ(libraryFileName("VOLMERES_LANG"), "libVOLMERES_LANG.so");
}

TEST(Module, LoadsOnlyAbsolutePaths) {
    std::string error;
    // A bare name would let the dynamic loader search its own directories, so it must be refused.
    EXPECT_FALSE(loadLibrary("libc.so.6", &error));
    EXPECT_NE(error.find("relative"), std::string::npos);
    EXPECT_FALSE(loadLibrary("", &error));
    EXPECT_FALSE(loadLibrary("/nonexistent/libx.so", &error));
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/mq-paths-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        // An unset TMPDIR and an empty one both leave oldTmp_ empty; this flag tells TearDown
        // which to restore.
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
    // The link takes the very name userTempDir() would use and leads to an existing directory, so
    // a check that followed links would accept it.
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
    // The writer creates no parent directories, which is why makeDirectories() ran first above.
    EXPECT_FALSE(writeFileAtomic(dir_ + "/missing/file", "x"));
    EXPECT_FALSE(readFile(dir_ + "/missing/file").has_value());
}

// What a writer killed between its temporary file and the rename left goes with the next write; files that
// are not such leftovers, and a temporary file a live writer may still be filling, stay.
TEST_F(TempFolder, AtomicWriteRemovesStaleTemporariesOfItsFileOnly) {
    const std::string f = dir_ + "/cdut.txt";
    // A leftover's suffix is exactly six letters or digits: Ab3xY has five, Ab3xY9z seven, and
    // Ab-xY9 holds a dash.
    const struct {
        const char* name;
        bool old;
        bool removed;
    } cases[] = {
        {"cdut.txt.Ab3xY9", true, true},    // a killed writer's
        {"cdut.txt.Zq81kP", false, false},  // young: maybe a writer at work
        {"cdut.txt.Ab3xY", true, false},     // not what the writer makes
        {"cdut.txt.Ab3xY9z", true, false},
        {"cdut.txt.Ab-xY9", true, false},
        {"other.txt.Ab3xY9", true, false},   // another file's
    };
    for (const auto& c : cases) {
        const std::string p = dir_ + "/" + c.name;
        ASSERT_TRUE(writeFileAtomic(p, "x"));
        if (c.old) {
            const timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        }
    }
    ASSERT_TRUE(writeFileAtomic(f, "whole"));
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir_ + "/" + c.name), !c.removed) << c.name;
    EXPECT_EQ(readFile(f), "whole");
}
