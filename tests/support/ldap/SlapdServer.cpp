/*
 * Starts a throwaway slapd process for tests and cleans up after it. The constructor writes a
 * configuration and an LDIF file to a new folder under /tmp, loads the data with slapadd, then
 * starts slapd on a free port and polls until it accepts a TCP connection. When one of these
 * stages fails, error_ gets the reason and pid_ stays -1. stop() ends the process, and the
 * destructor also removes the folder.
 */
#include "tests/support/ldap/SlapdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/pki/PkiTypes.h"

namespace testsupport::ldap {
namespace {

// Binds to port 0 so that the kernel picks a free port, and reads it back. The socket is closed
// before returning, so another process can take the port before slapd does; the constructor's
// retries cover that. Returns 0 when binding fails.
unsigned short freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool accepts(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Runs a program to its end; its exit status, or -1.
// The child dies with the test process, and after `lifetimeSeconds` in any case (an alarm survives exec).
int run(const std::vector<std::string>& argv, unsigned lifetimeSeconds, pid_t* started = nullptr) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::alarm(lifetimeSeconds);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // With `started` set, the child is left running and the caller must reap it; 0 then says only
    // that fork worked, not that the program started.
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 covers a child ended by a signal, such as the alarm; a failed execv shows up as 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string ldifBinary(const std::string& attribute, const std::string& bytes) {
    return attribute + ":: " + pki::base64(bytes) + "\n";
}

SlapdServer::SlapdServer(SlapdOptions options) {
    // mkdtemp replaces the X's in place, so the name must be a writable array.
    char dir[] = "/tmp/slapd-test-XXXXXX";
    if (!::mkdtemp(dir)) {
        error_ = "no temporary folder";
        return;
    }
    folder_ = dir;
    std::filesystem::create_directory(folder_ + "/db");
    {
        // The inner scope closes, and so flushes, both files before slapadd reads them.
        std::ofstream conf(folder_ + "/slapd.conf");
        conf << "include /etc/ldap/schema/core.schema\n"
             << "pidfile " << folder_ << "/slapd.pid\n"
             << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
             << (options.requireAuthentication ? "require authc\n" : "")
             << "database mdb\nmaxsize 10485760\n"
             << "suffix \"" << options.suffix << "\"\n"
             << "rootdn \"cn=admin," << options.suffix << "\"\n"
             << "directory " << folder_ << "/db\n"
             << "access to * by * read\n";
        std::ofstream ldif(folder_ + "/data.ldif");
        ldif << options.ldif;
    }
    if (run({"/usr/sbin/slapadd", "-q", "-f", folder_ + "/slapd.conf", "-l", folder_ + "/data.ldif"}, 60) != 0) {
        error_ = "slapadd failed";
        return;
    }
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freePort();
        pid_t pid = -1;
        std::string listen = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
        // With -d, even at level 0, slapd stays in the foreground, so pid is the server itself and
        // not a parent that exits after forking.
        run({"/usr/sbin/slapd", "-d", "0", "-f", folder_ + "/slapd.conf", "-h", listen},
            static_cast<unsigned>(options.lifetime.count()), &pid);
        // Up when it accepts connections; gone when it exited (the port was taken meanwhile).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            up = accepts(port_);
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (up) pid_ = pid;
        else {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0) error_ = "slapd did not start";
}

SlapdServer::~SlapdServer() {
    // The server must be gone before its database folder is removed.
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string SlapdServer::url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

void SlapdServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes running() false and a second stop() a no-op.
    pid_ = -1;
}

}  // namespace testsupport::ldap
