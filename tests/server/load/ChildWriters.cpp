/*
 * Forks writer processes from a test and steers them through pipes. Children of a group block on a
 * gate pipe that carries no data until the parent closes its ends, so the order is spawn, release,
 * then waitAll, which reaps them. The single writer instead sends counts up its own pipe; the
 * parent kills it a delay after the first one, and last() then yields the final count.
 */
#include "tests/server/load/ChildWriters.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace loadtest {

using namespace std::chrono_literals;

ChildGroup::~ChildGroup() {
    release();
    for (pid_t pid : children_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void ChildGroup::spawn(const WriterBody& body) {
    if (gate_[0] < 0 && ::pipe2(gate_, O_CLOEXEC) != 0) return;
    const int index = static_cast<int>(children_.size());
    const pid_t pid = ::fork();
    // The child drops its inherited write end, because the read below meets end of file only once
    // no process holds one. A read interrupted by a signal returns -1 and is repeated.
    if (pid == 0) {
        ::close(gate_[1]);
        char c;
        while (::read(gate_[0], &c, 1) < 0) {
        }   // end of file: released
        // _Exit skips the exit handlers and stdio flushing inherited from the test process.
        std::_Exit(body(index));
    }
    if (pid > 0) children_.push_back(pid);
}

void ChildGroup::release() {
    if (gate_[1] >= 0) ::close(gate_[1]);
    if (gate_[0] >= 0) ::close(gate_[0]);
    gate_[0] = gate_[1] = -1;
}

std::string ChildGroup::waitAll(std::chrono::seconds limit) {
    std::string failures;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!children_.empty()) {
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                // The text shows the raw wait status: exit code 2 appears as 512, death by SIGKILL
                // as 9.
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    failures += "child " + std::to_string(*it) + " ended with status " + std::to_string(status) + "; ";
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
        if (children_.empty()) break;
        if (std::chrono::steady_clock::now() >= end) {
            failures += std::to_string(children_.size()) + " children did not end in time; ";
            break;   // the destructor kills them
        }
        std::this_thread::sleep_for(20ms);
    }
    return failures;
}

ProgressPipe::ProgressPipe() { (void)::pipe2(fds_, O_CLOEXEC); }

ProgressPipe::~ProgressPipe() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void ProgressPipe::report(int count) const { (void)!::write(fds_[1], &count, sizeof count); }

void ProgressPipe::closeWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
}

bool ProgressPipe::waitForFirst(std::chrono::seconds limit) {
    pollfd p{fds_[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) return false;
    int value;
    // A writer that exits without reporting also wakes poll, by hanging up; the read then returns
    // 0 bytes.
    if (::read(fds_[0], &value, sizeof value) != sizeof value) return false;
    last_ = value;
    return true;
}

// Drains the pipe to its end. A count already taken by waitForFirst stays the answer if none
// follows.
int ProgressPipe::last() {
    int value;
    // Reports are whole ints (pipe writes of up to PIPE_BUF bytes are atomic); the write end is closed.
    while (::read(fds_[0], &value, sizeof value) == sizeof value) last_ = value;
    return last_;
}

std::string killWriterAfter(const std::function<int(const ProgressPipe&)>& body, ProgressPipe& progress,
                            std::chrono::microseconds delay) {
    const pid_t pid = ::fork();
    if (pid < 0) return "cannot fork";
    if (pid == 0) std::_Exit(body(progress));
    progress.closeWriteEnd();
    std::string error;
    if (!progress.waitForFirst(60s)) error = "the writer never reported";
    // The delay picks the moment of the kill; nothing waits on it.
    else std::this_thread::sleep_for(delay);
    int status = 0;
    // 0 here means still running. A writer already gone is reaped now, and its status replaces any
    // earlier error.
    if (::waitpid(pid, &status, WNOHANG) == pid) return "the writer ended by itself with status " + std::to_string(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return error;
}

}  // namespace loadtest
