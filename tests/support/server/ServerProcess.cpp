/*
 * Runs a program as a child process and follows it through its console file, waitpid and /proc.
 * start forks and sends the child's standard error to the file, which waitForPort then polls for
 * the port. The methods share pid_: positive while there is a child not yet reaped, -1 otherwise.
 * Whichever method reaps the child must reset it, or a later signal could hit an unrelated process
 * that was given the same number.
 */
#include "tests/support/server/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include "tests/support/server/PrivateMachine.h"

namespace testsupport::server {

using namespace std::chrono_literals;

ServerProcess::~ServerProcess() { kill(); }

std::string ServerProcess::executable() {
    const char* out = std::getenv("MERIDANE_OUT_DIR");
    return std::string(out ? out : ".") + "/meridane-qiv";
}

void ServerProcess::start(const std::filesystem::path& console, const std::string& program, const Env& env,
                          const Args& args) {
    // An object holds one child at a time; the earlier one is ended and reaped before pid_ is
    // overwritten.
    kill();
    console_ = console;
    // The pointers borrow from `program` and `args`, which outlive the execv; the closing null
    // marks the end of the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    // Emptied before the child runs, so that a console kept from an earlier run is never read as this one's.
    const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // A test that crashes takes its child with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the prctl took effect, its death signal would never come, so
        // the child ends itself.
        if (::getppid() != parent) std::_Exit(127);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        // The duplicate does not inherit close-on-exec, so standard error survives the execv while
        // `fd` itself is closed by it.
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        // Reached only when execv fails. _Exit skips the exit handlers and stream buffers copied
        // from the test program; waitForExit reports 127.
        std::_Exit(127);
    }
    // Both sides set the group, so that a kill right after the fork reaches it.
    if (pid_ > 0) ::setpgid(pid_, pid_);
    if (fd >= 0) ::close(fd);
}

int ServerProcess::waitForPort(std::string* why, std::chrono::seconds limit) {
    static const std::regex listening("listening on wss://localhost:(\\d+)");
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
        std::smatch m;
        const std::string text = console();
        // The console is searched before the child's state is checked, so a port announced just
        // before the end is still returned.
        if (std::regex_search(text, m, listening)) return std::stoi(m[1]);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (why) *why = "the server ended early:\n" + text;
            return 0;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (why) *why = "the server did not start listening:\n" + console();
    return 0;
}

int ServerProcess::waitForExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Exit code 3 gives 3, an end by SIGKILL gives -9; kTimedOut lies outside both ranges.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return kTimedOut;
}

bool ServerProcess::alive() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
}

// Reaches the child alone, whereas kill() addresses its whole process group.
void ServerProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

// A negative pid names the process group. The waitpid blocks until the child is gone, so no zombie
// is left and its console file gets no more output from it.
void ServerProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ServerProcess::console() const { return readFile(console_); }

long ServerProcess::cpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    // Skips the parenthesis and the space after it, so the first word read is field 3. Searching
    // from the right copes with a name such as "a) b".
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// A thread that ends while it is being listed gives empty fields and the state "?".
std::string ServerProcess::threadStates() const {
    if (pid_ <= 0) return "not running\n";
    std::string out;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        auto field = [&](const char* name) {
            std::string text = readFile(task.path() / name);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            return text;
        };
        const std::string stat = field("stat");
        const size_t close = stat.rfind(')');
        const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
        out += task.path().filename().string() + " " + field("comm") + " state " + state + " wchan " +
               field("wchan") + " syscall " + field("syscall").substr(0, 40) + "\n";
    }
    return out;
}

}  // namespace testsupport::server
