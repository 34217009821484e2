/*
 * Writes each notice as one prefixed line to a descriptor it owns, going on after partial writes,
 * and closes that descriptor when destroyed.
 */
#include "server/core/ConsoleNotice.h"

#include <unistd.h>

#include <cerrno>

namespace Server {

ConsoleNotice::~ConsoleNotice() {
    if (fd_ >= 0) ::close(fd_);
}

void ConsoleNotice::say(const std::string& text) const {
    if (fd_ < 0) return;
    const std::string line = "meridane-qiv: " + text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        // A signal that interrupted the write is no failure; the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // a closed console loses the line, never the server
        done += static_cast<size_t>(n);
    }
}

}  // namespace Server
