/*
 * Builds a throwaway home and points this process's environment at it, so that children started
 * afterwards inherit it. The constructor has to finish, and error() be empty, before a server is
 * started. A failed mkdtemp leaves home_ empty and the environment untouched, and the destructor
 * then removes nothing.
 */
#include "tests/support/server/PrivateMachine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/session/ProcessUser.h"
#include "tests/support/cdut/DefaultSetup.h"

namespace fs = std::filesystem;

namespace testsupport::server {

PrivateMachine::PrivateMachine(MachineOptions options) {
    std::string pattern = "/tmp/" + options.prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error_ = "cannot make a temporary home";
        return;
    }
    home_ = pattern;
    fs::create_directories(home_ / "tmp");
    ::setenv("MERIDANE_PLATFORM_ROOT", (home_ / "root").c_str(), 1);
    ::setenv("TMPDIR", (home_ / "tmp").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    // Values inherited from the shell that runs the tests would otherwise reach the children too.
    for (const char* v : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "QIV_CDUT_URLS", "QIV_DATA_FOLDER",
                          "QIV_ALLOW_REMOTE_DESKTOP"})
        ::unsetenv(v);
    for (const auto& root : options.roots) {
        fs::create_directories(home_ / root / "session");
        std::ofstream(home_ / root / "session" / "console") << "user=" << platform::getProcessUserName() << "\n";
    }
    // Without a valid CDUT the server retries for minutes before it listens.
    if (options.seedCdut && !cdut::seedDefaultSetup(dataHome().string())) error_ = "cannot seed the CDUT";
}

PrivateMachine::~PrivateMachine() {
    for (const char* v : {"QIV_CDUT_URLS", "QIV_DATA_FOLDER", "QIV_ALLOW_REMOTE_DESKTOP"}) ::unsetenv(v);
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
}

// For user id 1000 this is tmp/meridane-qiv-1000 below the home.
fs::path PrivateMachine::userTemp() const { return home_ / "tmp" / ("meridane-qiv-" + std::to_string(::getuid())); }

std::string PrivateMachine::log() const { return readFile(userTemp() / "meridane-qiv.log"); }

// A file that cannot be opened reads as an empty string, so log() may be polled before the log
// exists.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace testsupport::server
