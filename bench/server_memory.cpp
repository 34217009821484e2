// The server from start to listening with a valid cdut.txt (fork and exec until its port accepts a TCP
// connection, median of several starts), and its resident memory idle, with 50 pages connected at once
// and after they closed. Starts the real executable in a private machine state.
//   server_memory_bench [starts=7]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "bench/support/BenchReport.h"
#include "tests/support/ceremony/PageClient.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/server/PrivateMachine.h"
#include "tests/support/server/ServerProcess.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;
using testsupport::server::ServerProcess;

constexpr int kConnections = 50;
constexpr double kStartGoalSeconds = 0.1;
constexpr double kMemoryGoalBytes = 20.0 * 1024 * 1024 - 1;

// A process that ended (a zombie until waited for) or is gone.
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// Seconds from the fork until the port the server names on its console accepts; negative on failure.
// The console is looked at every millisecond: the port list is shared with other servers on the machine,
// so only the port this server names is tried.
double startToListening(ServerProcess& server, const std::filesystem::path& console, int& port, std::string& why) {
    static const std::regex listening("listening on wss://localhost:(\\d+)");
    const auto start = Clock::now();
    server.start(console);
    port = 0;
    while (secondsSince(start) < 120) {
        if (!port) {
            std::smatch m;
            const std::string text = server.console();
            if (std::regex_search(text, m, listening)) port = std::stoi(m[1]);
        }
        if (port && accepts(port)) return secondsSince(start);
        if (!port && ended(server.pid())) {
            why = "the server ended early:\n" + server.console();
            return -1;
        }
        std::this_thread::sleep_for(1ms);
    }
    why = "the server did not start listening:\n" + server.console();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    testsupport::server::PrivateMachine machine({"qiv-bench", {"root"}, true});
    if (!machine.error().empty()) {
        failedRow("server start", machine.error());
        return 1;
    }
    // The edition the ceremony benchmark runs.
    if (!testsupport::ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern\\Authentication",
                                                "AuthenticateServer", "0")) {
        failedRow("server start", "cannot write the registry values");
        return 1;
    }
    const auto console = machine.home() / "console.txt";
    ServerProcess server;
    std::vector<double> times;
    int port = 0;
    std::string why;
    for (int i = 0; i < starts; ++i) {
        const double t = startToListening(server, console, port, why);
        if (t < 0) {
            failedRow("server start to listening", why);
            return 1;
        }
        times.push_back(t);
        if (i + 1 < starts) {
            server.signal(SIGINT);
            if (server.waitForExit() == ServerProcess::kTimedOut) server.kill();
        }
    }
    const double startup = median(times);
    row("server start to listening (median of " + std::to_string(starts) + ")", milliseconds(startup), "",
        std::nullopt, Goal{"< 100 ms", kStartGoalSeconds}, startup);

    std::this_thread::sleep_for(1s);  // idle: whatever start-up left behind has settled
    const long idle = residentBytes(server.pid());
    row("server memory idle", megabytes(idle), "", std::nullopt, Goal{"< 20 MB", kMemoryGoalBytes},
        static_cast<double>(idle));
    {
        std::vector<std::unique_ptr<testsupport::ceremony::PageClient>> pages;
        for (int i = 0; i < kConnections; ++i) {
            std::string error;
            auto page = testsupport::ceremony::PageClient::connect(port, &error);
            if (!page) {
                failedRow("server memory with 50 connections", "connection " + std::to_string(i) + ": " + error);
                return 1;
            }
            pages.push_back(std::move(page));
        }
        const long open = residentBytes(server.pid());
        row("server memory, 50 connections open", megabytes(open), "", std::nullopt, Goal{"< 20 MB", kMemoryGoalBytes},
            static_cast<double>(open));
    }
    std::this_thread::sleep_for(1500ms);  // the server sees the closes and, a second later, trims
    const long after = residentBytes(server.pid());
    row("server memory after 50 connections", megabytes(after), "", std::nullopt, Goal{"< 20 MB", kMemoryGoalBytes},
        static_cast<double>(after));
    server.signal(SIGINT);
    if (server.waitForExit() == ServerProcess::kTimedOut) server.kill();
    return 0;
}
