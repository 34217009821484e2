#pragma once
// Inter-process locks on lock files of the revocation disk cache. flock locks belong to the open file, so
// a nested lock of the same file in this process is independent and releasing it drops nothing else.
// Locks block until granted, inside a validation no longer than its deadline allows; a lock that cannot be
// taken is logged and the caller goes on unprotected.
#include <cstdint>
#include <string>

namespace Nbc {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens or creates the lock file and waits for the lock, inside a validation within what is left of its
    // deadline (`nonBlocking` is ignored: it always waits).
    void acquire(const std::string& path, bool shared, bool nonBlocking = false);
    // Unlocks and closes; once per acquire.
    void release();
    // The 8 bytes of `value`, little-endian, at the start of the lock file; false without the lock.
    bool writeExpiry(int64_t value);
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    uint32_t processId_ = 0;
    bool locked_ = false;
    bool held_ = false;   // acquire ran and release has not
};

// The folder lock ("dir.lck" beside the file, always shared), then the file's own lock.
class DirFileLock {
public:
    DirFileLock(const std::string& lockPath, bool shared);
    ~DirFileLock();
    DirFileLock(const DirFileLock&) = delete;
    DirFileLock& operator=(const DirFileLock&) = delete;

    // The file lock first, then the folder lock.
    void release();
    FileLock& fileLock() { return fileLock_; }

    static std::string folderLockPath(const std::string& lockPath);

private:
    FileLock dirLock_;
    FileLock fileLock_;
    bool released_ = false;
};

}  // namespace Nbc
