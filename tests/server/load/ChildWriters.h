#pragma once
// Child processes for tests of files that several processes write: children forked from the test, each
// running one writer body, released together, waited for with a bound; and a writer killed with SIGKILL at
// a chosen moment, telling through a pipe how many of its writes had completed.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace loadtest {

// A body returns the child's exit code (0: every write succeeded).
using WriterBody = std::function<int(int index)>;

class ChildGroup {
public:
    ChildGroup() = default;
    ~ChildGroup();
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    // Forks a child that waits for release() and then runs body(index).
    void spawn(const WriterBody& body);
    void release();
    // Empty when every child exited with 0 within `limit`; else which did not (those still running are killed).
    std::string waitAll(std::chrono::seconds limit);

private:
    std::vector<pid_t> children_;
    int gate_[2] = {-1, -1};
};

// Progress a writer reports after each completed write.
class ProgressPipe {
public:
    ProgressPipe();
    ~ProgressPipe();
    ProgressPipe(const ProgressPipe&) = delete;
    ProgressPipe& operator=(const ProgressPipe&) = delete;
    // In the child: `count` writes are complete.
    void report(int count) const;
    // In the parent, once the child has ended: the last count reported (-1: none).
    int last();
    // In the parent: waits (bounded) until the child has reported at least once.
    bool waitForFirst(std::chrono::seconds limit);
    void closeWriteEnd();

private:
    int fds_[2] = {-1, -1};
    int last_ = -1;
};

// Forks body(0) with `progress`, waits for its first report, lets it run `delay` more and kills it with
// SIGKILL. Empty when that went as planned; else what went wrong (the child ended by itself, or never began).
std::string killWriterAfter(const std::function<int(const ProgressPipe&)>& body, ProgressPipe& progress,
                            std::chrono::microseconds delay);

}  // namespace loadtest
