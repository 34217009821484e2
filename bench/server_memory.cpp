// The server's resident memory under connections: idle, with N connections open at once, and after rounds
// of many connections once all are closed. Starts the real executable in a private machine state.
//   server_memory_bench [connections-at-once=200] [rounds=5] [per-round=1000]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/session/ProcessUser.h"
#include "tests/support/wsclient/WsClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

long residentKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void setText(platform::HKEY hive, const char16_t* key, const char16_t* name, const std::u16string& value) {
    platform::HKEY k = nullptr;
    platform::RegCreateKeyExW(hive, key, 0, nullptr, 0, platform::KEY_ALL_ACCESS, nullptr, &k, nullptr);
    platform::RegSetValueExW(k, name, 0, platform::REG_SZ, reinterpret_cast<const platform::BYTE*>(value.c_str()),
                             static_cast<platform::DWORD>((value.size() + 1) * 2));
    platform::RegCloseKey(k);
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::unique_ptr<TestSupport::WsClient> open(int port) {
    auto c = TestSupport::WsClient::connect("127.0.0.1", port, nullptr, 30);
    if (c && !c->receive()) c.reset();
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int atOnce = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int perRound = argc > 3 ? std::atoi(argv[3]) : 1000;

    char tmpl[] = "/tmp/qiv-bench-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    ::setenv("MERIDANE_PLATFORM_ROOT", (home / "root").c_str(), 1);
    ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "root" / "session");
    std::ofstream(home / "root" / "session" / "console") << "user=" << platform::getProcessUserName() << "\n";
    setText(platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Meridane\\Meridane Halvern\\Authentication",
            u"AuthenticateServer", u"1");

    const std::string exe = std::string(MERIDANE_OUT_DIR) + "/meridane-qiv";
    const fs::path console = home / "console.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(console.c_str(), "w", stderr);
        (void)f;
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int port = 0;
    const std::regex listening("listening on wss://localhost:(\\d+)");
    for (auto end = std::chrono::steady_clock::now() + 120s; !port && std::chrono::steady_clock::now() < end;) {
        std::smatch m;
        std::string text = readAll(console);
        if (std::regex_search(text, m, listening)) port = std::stoi(m[1]);
        else std::this_thread::sleep_for(50ms);
    }
    if (!port) {
        std::fprintf(stderr, "the server did not start:\n%s", readAll(console).c_str());
        ::kill(pid, SIGKILL);
        return 1;
    }
    std::printf("idle: %ld KiB\n", residentKib(pid));
    {
        std::vector<std::unique_ptr<TestSupport::WsClient>> held;
        for (int i = 0; i < atOnce; ++i)
            if (auto c = open(port)) held.push_back(std::move(c));
        std::printf("%zu connections open at once: %ld KiB\n", held.size(), residentKib(pid));
    }
    std::this_thread::sleep_for(1s);   // let the server see the closes
    std::printf("after closing them: %ld KiB\n", residentKib(pid));
    for (int r = 1; r <= rounds; ++r) {
        int served = 0;
        for (int i = 0; i < perRound; ++i) served += open(port) != nullptr;
        std::this_thread::sleep_for(1s);
        std::printf("round %d: %d of %d served, all closed: %ld KiB\n", r, served, perRound, residentKib(pid));
    }
    ::kill(pid, SIGINT);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(home);
    return 0;
}
