/*
 * Serialises processes that use the same cache file by means of flock on separate lock files.
 * DirFileLock takes the shared folder lock and then the file's own through FileLock, which opens
 * the lock file and waits in lockWithinDeadline; release goes in the reverse order. A failure to
 * lock is not returned: acquire only records it, so a caller that must know asks locked().
 */
#include "project/xol/control/nativebridgecrypto/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {

namespace {

// Another process may hold the lock across a download of its own: inside a validation the wait ends with
// what is left of its deadline (EWOULDBLOCK), outside one it blocks until granted.
int lockWithinDeadline(int fd, int operation) {
    const int64_t left = fetchTimeLeftMs();
    int rc;
    if (left < 0) {
        // A signal can interrupt a blocking flock before it is granted, so the call is repeated.
        do rc = ::flock(fd, operation);
        while (rc != 0 && errno == EINTR);
        return rc;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(left);
    std::chrono::milliseconds pause(2);
    for (;;) {
        // The lock is tried at least once even with 0 ms left, since the deadline is checked after
        // the attempt.
        rc = ::flock(fd, operation | LOCK_NB);
        if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return rc;
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            errno = EWOULDBLOCK;
            return -1;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
        // The pauses grow 2, 4, 8, 16, 32 and then stay at 50 ms; the sleep above is cut to what
        // is left.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

FileLock::~FileLock() {
    if (held_) release();
}

void FileLock::acquire(const std::string& path, bool shared, bool) {
    if (held_) release();
    processId_ = static_cast<uint32_t>(::getpid());
    locked_ = false;
    // Set before the open, so that release runs its course even when the file could not be opened
    // or locked.
    held_ = true;
    NBC_LOG(kLogTrace, "Acquiring file lock... Process ID = 0x%x; fname = %s; shared = %s; nonblocking = %s.\n",
            processId_, path.c_str(), shared ? "true" : "false", "false");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) NBC_LOG(kLogTrace, "open failed. Error is: %d.\n", errno);
    int rc = -1;
    if (fd_ >= 0) {
        rc = lockWithinDeadline(fd_, shared ? LOCK_SH : LOCK_EX);
    } else {
        errno = EBADF;
    }
    if (rc == 0) {
        locked_ = true;
        NBC_LOG(kLogTrace, "File lock acquired. Process ID = 0x%x.\n", processId_);
    } else {
        NBC_LOG(kLogTrace, "flock failed. Error is: %d.\n", errno);
    }
}

void FileLock::release() {
    if (!held_) return;
    held_ = false;
    NBC_LOG(kLogTrace, "Releasing file lock... Process ID = 0x%x.\n", processId_);
    if (fd_ < 0 || ::flock(fd_, LOCK_UN) != 0) NBC_LOG(kLogTrace, "UnlockFile failed. Error is: %d.\n", fd_ < 0 ? EBADF : errno);
    if (fd_ >= 0 && ::close(fd_) == 0)
        NBC_LOG(kLogTrace, "File lock released. Process ID = 0x%x.\n", processId_);
    else
        NBC_LOG(kLogTrace, "CloseHandle failed. Error is: %d.\n", fd_ < 0 ? EBADF : errno);
    fd_ = -1;
    locked_ = false;
}

bool FileLock::writeExpiry(int64_t value) {
    if (!locked_) {
        NBC_LOG(kLogTrace, "Trying to write to a file without having a lock.\n");
        return false;
    }
    unsigned char bytes[8];
    uint64_t v = static_cast<uint64_t>(value);
    // The value 0x0102 is written as 02 01 and six zero bytes, whatever the machine's byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    if (::pwrite(fd_, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        NBC_LOG(kLogTrace, "write failed. Error is: %d.\n", errno);
        return false;
    }
    return true;
}

std::string DirFileLock::folderLockPath(const std::string& lockPath) {
    size_t sep = lockPath.find_last_of("\\/");
    // For example, cache/a.lck gives cache/dir.lck; a bare file name, or a path ending in a
    // separator, gives dir.lck in the working directory.
    if (sep == std::string::npos || sep + 1 == lockPath.size()) return "dir.lck";
    return lockPath.substr(0, sep + 1) + "dir.lck";
}

DirFileLock::DirFileLock(const std::string& lockPath, bool shared) {
    // Shared, so that holders of different files in the folder do not exclude one another.
    dirLock_.acquire(folderLockPath(lockPath), true);
    fileLock_.acquire(lockPath, shared);
}

DirFileLock::~DirFileLock() { release(); }

void DirFileLock::release() {
    // Lets the destructor run after an explicit release without unlocking twice.
    if (released_) return;
    released_ = true;
    fileLock_.release();
    dirLock_.release();
}

}  // namespace Nbc
