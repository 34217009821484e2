#pragma once
// One run of an executable (the server by default) with its console (standard error) in a file. Waits are
// bounded; a process still running when the object goes, or when the test process dies, is killed, with
// every process it started (it leads a process group of its own).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport::server {

class ServerProcess {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;
    using Args = std::vector<std::string>;
    static constexpr int kTimedOut = -1000;

    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // MERIDANE_OUT_DIR/meridane-qiv.
    static std::string executable();

    // `env` is set in the child only; `args` follow the program name.
    void start(const std::filesystem::path& console, const std::string& program = executable(), const Env& env = {},
               const Args& args = {});
    // The port the server says on its console that it listens on; 0 when it ended first or did not say so
    // within `limit` (`why` then tells which, with the console text).
    int waitForPort(std::string* why = nullptr, std::chrono::seconds limit = std::chrono::seconds(120));
    // The exit code, minus the signal for a signalled end, or kTimedOut (the process is left running).
    int waitForExit(std::chrono::seconds limit = std::chrono::seconds(60));
    void signal(int sig) const;
    void kill();
    bool running() const { return pid_ > 0; }
    // Whether the process still runs (an ended one is reaped and no longer running()).
    bool alive();
    pid_t pid() const { return pid_; }
    std::string console() const;
    // User and system CPU time the process has used so far, in clock ticks (sysconf(_SC_CLK_TCK) a second).
    long cpuTicks() const;
    // One line per thread of the running process (name, state, kernel wait channel, system call), to tell
    // where a process that does not end is waiting.
    std::string threadStates() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path console_;
};

}  // namespace testsupport::server
