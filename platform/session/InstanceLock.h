#pragma once
// One instance per user: an exclusive lock (flock) on a file in the per-user temporary folder. The lock
// goes with the process, however it ends.
#include <optional>
#include <string>

namespace platform {

class InstanceLock {
public:
    // nullopt when another process holds the lock (or the file cannot be opened).
    static std::optional<InstanceLock> acquire(const std::string& lockFile);
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
