#pragma once
// Descriptors and whole-file reads.
#include <memory>
#include <string>

namespace platform {

struct FdCloser {
    void operator()(int* fd) const;
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

// The opened file (close-on-exec, EINTR retried), or empty with errno set.
UniqueFd openFd(const std::string& path, int flags, unsigned mode = 0);

// Everything left to read from the descriptor, appended to `out`; false on a read error.
bool readRest(int fd, std::string& out);

}  // namespace platform
