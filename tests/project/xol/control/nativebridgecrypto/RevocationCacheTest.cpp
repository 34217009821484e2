/*
 * Checks the disk cache for revocation data: how a URI becomes a file name, how content and expiry
 * are written and read, and how locks keep processes apart. Each test gets its own TMPDIR, and
 * with it its own cache folder. Locking between processes is tested with a forked helper that
 * takes the lock with flock, reports through a pipe and either lets go on request or is killed.
 * wouldBlock probes a lock without waiting.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "tests/project/xol/control/nativebridgecrypto/LogCapture.h"

namespace {
using namespace Nbc;
namespace fs = std::filesystem;

// A private TMPDIR, so that the per-user temporary folder is fresh for each test.
class RevocationCacheTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the template has to be a writable array.
        char dir[] = "/tmp/nbc-cache-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        setenv("TMPDIR", root_.c_str(), 1);
        // Asked for only now, because the folder follows TMPDIR.
        folder_ = cacheFolder();
    }
    void TearDown() override {
        // oldTmp_ stays empty when the variable was not set; it is then removed again instead of
        // being left behind as an empty value.
        if (oldTmp_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTmp_.c_str(), 1);
        fs::remove_all(root_);
    }
    // Uses the module's own hash for the expected names, so the table checks how a URI is split
    // and joined, not the digest.
    std::string hexOf(const std::string& text) {
        Bytes digest;
        hash(2, Bytes(text.begin(), text.end()), digest);
        return toLowerHex(digest);
    }
    nbctest::LogCapture log;
    std::string root_, oldTmp_, folder_;
};

// A file name is the hash of what precedes the last separator, a dot, and the rest with special
// characters replaced by underscores. The extension is appended where the URI lacks it, as after
// "get?a=b", and not doubled where it is there, as in "int.cert". A backslash separates too. A URI
// that has no separator, or nothing before it, gets an empty path.
TEST_F(RevocationCacheTest, CacheFileNamesFollowTheUri) {
    struct {
        std::string uri, ext, expectedName;   // expectedName without the folder; "" for no path
    } cases[] = {
        {"http://ca.test/crl/get?a=b:c,d;e|f", ".crl", hexOf("http://ca.test/crl") + ".get_a_b_c_d_e_f.crl"},
        {"http://ca.test/ca/int.cert", ".cert", hexOf("http://ca.test/ca") + ".int.cert"},
        {"http://ca.test/list.crl", ".crl", hexOf("http://ca.test") + ".list.crl"},
        {"file:C:\\crl\\x.crl", ".crl", hexOf("file:C:\\crl") + ".x.crl"},
        {"nocolonorslash.crl", ".crl", ""},
        {"/root.crl", ".crl", ""},   // nothing before the separator to name the folder by
    };
    for (const auto& c : cases) {
        std::string path = cacheFilePath(c.uri, c.ext);
        std::string expected = c.expectedName.empty() ? "" : folder_ + "/" + c.expectedName;
        EXPECT_EQ(path, expected) << c.uri;
    }
    // The slash is the one special character in this sample that is kept.
    EXPECT_EQ(sanitizeFileName("a?b%c*d:e|f\"g<h>i,j;k=l/m"), "a_b_c_d_e_f_g_h_i_j_k_l/m");
    EXPECT_EQ(lockFileName("/x/y.crl"), "/x/y.crl.lck");
    // The folder lock is named after the folder alone, so the files in one folder share it.
    EXPECT_EQ(DirFileLock::folderLockPath("/x/y.crl.lck"), "/x/dir.lck");
}

TEST_F(RevocationCacheTest, WriteThenReadUnderLocksStampsTheExpiryLittleEndian) {
    std::string path = cacheFilePath("http://ca.test/crl/int.crl", ".crl");
    // Line ends, a zero byte and 0xff would be changed or cut if the content passed through text
    // handling.
    Bytes content{0x30, 0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0xff};
    // The eight bytes of the expiry all differ, so the stamp in the lock file shows their order:
    // the lowest, 0x08, comes first.
    ASSERT_TRUE(writeCacheFile(path, content, 0x0102030405060708LL));
    Bytes read;
    ASSERT_TRUE(readCacheFile(path, read));
    EXPECT_EQ(read, content);
    std::ifstream lock(path + ".lck", std::ios::binary);
    std::string stamp((std::istreambuf_iterator<char>(lock)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stamp, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_TRUE(fs::exists(folder_ + "/dir.lck"));
    EXPECT_TRUE(log.containsText("File lock acquired. Process ID = 0x"));
    EXPECT_TRUE(log.containsText("File lock released. Process ID = 0x"));
}

TEST_F(RevocationCacheTest, AnEmptyPathIsNeverCachedAndLeavesNoLockFiles) {
    // With an empty path the lock names would be relative, ".lck" and "dir.lck", and would land in
    // the working directory. The test therefore moves into its private folder to look for them,
    // and moves back before TearDown deletes that folder.
    fs::path cwd = fs::current_path();
    fs::current_path(root_);
    Bytes read;
    EXPECT_FALSE(writeCacheFile("", {1, 2, 3}, 5));
    EXPECT_FALSE(readCacheFile("", read));
    EXPECT_FALSE(fs::exists(fs::path(root_) / "dir.lck"));
    EXPECT_FALSE(fs::exists(fs::path(root_) / ".lck"));
    fs::current_path(cwd);
    EXPECT_FALSE(readCacheFile(folder_ + "/absent.crl", read));
}

TEST_F(RevocationCacheTest, ExpiryNeedsTheLock) {
    FileLock lock;
    EXPECT_FALSE(lock.writeExpiry(1));
    EXPECT_TRUE(log.contains(4, "| NB CRYPTO | Trying to write to a file without having a lock.\n"));
    // The folder does not exist, so the file cannot be opened. The outcome is read from locked()
    // and the log shows both the failed open and the failed flock.
    lock.acquire(root_ + "/missing-folder/x.lck", false);
    EXPECT_FALSE(lock.locked());
    EXPECT_TRUE(log.containsText("open failed. Error is: "));
    EXPECT_TRUE(log.containsText("flock failed. Error is: "));
}

// A helper process that takes a lock on `path`, reports, and releases when told.
class LockHolder {
public:
    LockHolder(const std::string& path, int operation) {
        // One pipe for each direction: up carries the child's report, down the parent's order to
        // let go.
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            alarm(30);   // never outlive a broken test
            // Each side closes the ends it does not use. Otherwise the child would itself keep the
            // writing end of down open, and its read could not end when the parent is gone.
            close(up[0]);
            close(down[1]);
            // The child opens the file itself after the fork. A flock belongs to the open file
            // description, so a descriptor inherited from the parent would share the lock with it.
            int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
            char ok = (fd >= 0 && flock(fd, operation) == 0) ? 'L' : 'E';
            // _exit ends the child without running the exit handlers and destructors copied from
            // the test process.
            if (write(up[1], &ok, 1) != 1) _exit(2);
            char c;
            if (read(down[0], &c, 1) != 1) _exit(3);
            flock(fd, LOCK_UN);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        up_ = up[0];
        down_ = down[1];
    }
    // Waits (bounded) for the child's report.
    bool locked() {
        // Waits at most 10 s. An 'E' or a closed pipe gives false. The byte is consumed, so a
        // second call would find no report.
        pollfd p{up_, POLLIN, 0};
        char c = 0;
        return poll(&p, 1, 10000) == 1 && read(up_, &c, 1) == 1 && c == 'L';
    }
    void release() {
        char c = 'x';
        if (write(down_, &c, 1) != 1) return;
        int status = 0;
        // Returning only after the child has ended makes sure that the lock is free by then.
        // Setting pid_ to -1 keeps the destructor from signalling a process ID that may have been
        // given to another process.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    ~LockHolder() {
        if (pid_ > 0) {
            // A child that was not told to release is killed while it holds the lock, just as in a
            // crash. The waitpid makes sure it is gone before the test goes on, so the kernel has
            // dropped its lock.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(up_);
        close(down_);
    }

private:
    pid_t pid_ = -1;
    int up_ = -1, down_ = -1;
};

// Whether another process could take the lock now, without waiting.
bool wouldBlock(const std::string& path, int operation) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // A new open has its own file description, so its lock conflicts with those of this process
    // just as with those of another one. LOCK_NB turns the wait into EWOULDBLOCK, and closing
    // drops a lock that was obtained.
    bool blocked = flock(fd, operation | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return blocked;
}

TEST_F(RevocationCacheTest, AWriterWaitsForTheReaderOfAnotherProcess) {
    std::string lockPath = folder_ + "/x.crl.lck";
    LockHolder reader(lockPath, LOCK_SH);
    ASSERT_TRUE(reader.locked());
    // A second reader proceeds at once.
    auto second = std::async(std::launch::async, [&] {
        // true asks for a shared lock and false, as in the writer below, for an exclusive one.
        // Shared locks go together, so this returns while the helper still holds its own.
        DirFileLock lock(lockPath, true);
        return lock.fileLock().locked();
    });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(second.get());
    // A writer waits until the reader lets go.
    std::atomic<bool> written{false};
    auto writer = std::async(std::launch::async, [&] {
        DirFileLock lock(lockPath, false);
        written = lock.fileLock().locked();
        return written.load();
    });
    // A timeout is the wanted result: the writer is still waiting in the constructor, so written
    // has not been set.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(written);
    reader.release();
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(writer.get());
}

TEST_F(RevocationCacheTest, ReleasingANestedLockOfTheSameFileKeepsTheOuterOne) {
    std::string lockPath = folder_ + "/n.crl.lck";
    // Two lock objects on one path in one process. Releasing the inner one must not unlock the
    // file for the outer, which the probe for an exclusive lock shows before and after the outer
    // release.
    FileLock outer, inner;
    outer.acquire(lockPath, true);
    inner.acquire(lockPath, true);
    inner.release();
    EXPECT_TRUE(wouldBlock(lockPath, LOCK_EX));   // another process still cannot write
    outer.release();
    EXPECT_FALSE(wouldBlock(lockPath, LOCK_EX));
}

TEST_F(RevocationCacheTest, ALockOfACrashedProcessIsReleasedWithIt) {
    std::string lockPath = folder_ + "/c.crl.lck";
    {
        // release is not called here. The end of the scope kills the helper, so the lock can only
        // have gone together with its process.
        LockHolder crashed(lockPath, LOCK_EX);
        ASSERT_TRUE(crashed.locked());
        EXPECT_TRUE(wouldBlock(lockPath, LOCK_SH));
    }   // killed
    FileLock lock;
    lock.acquire(lockPath, false);
    EXPECT_TRUE(lock.locked());
}

}  // namespace
