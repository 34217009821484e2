/*
 * Opens files as owned descriptors and drains them into a string, with both paths going back to
 * the system call when a signal interrupts it.
 */
#include "platform/base/FileDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void FdCloser::operator()(int* fd) const {
    ::close(*fd);
    delete fd;
}

UniqueFd openFd(const std::string& path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? UniqueFd() : UniqueFd(new int(fd));
}

bool readRest(int fd, std::string& out) {
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // Bytes from earlier rounds stay in `out` when a later read fails.
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace platform
