/*
 * Holds an exclusive flock for as long as an InstanceLock keeps its descriptor open; closing the
 * descriptor gives the lock up, and the file stays behind.
 */
#include "platform/session/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

std::optional<InstanceLock> InstanceLock::acquire(const std::string& lockFile) {
    // O_CLOEXEC matters here: a program started by exec would otherwise inherit the descriptor and
    // keep the lock alive.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
