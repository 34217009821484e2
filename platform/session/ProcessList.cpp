/*
 * Looks for other processes running the same executable by reading the /proc tree. listProcesses
 * collects pid, owner and executable name from the numbered folders; countSameUserProcesses
 * filters them by name and compares the platform root of same-user candidates with its own.
 * platformRootOfProcess works that root out from the other process's environment and working
 * folder. The tree's location is a parameter, so a prepared folder can take the place of /proc.
 */
#include "platform/session/ProcessList.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/base/Module.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"

namespace platform {
namespace {
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string executableName(const std::string& dir) {
    char target[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        // Linux adds this suffix to the link once the executable has been unlinked, for example
        // when it was replaced during an update. Cutting it lets the running process still match
        // by name.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return baseName(path);
    }
    // Another user's process: its command line still names the executable.
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    std::string argv0;
    // Arguments in cmdline end in a zero byte, so this reads the first alone. A kernel thread has
    // an empty cmdline and gets an empty name.
    std::getline(cmdline, argv0, '\0');
    return baseName(argv0);
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
// Two spellings of one folder compare equal; a folder that does not exist compares by its text.
std::string canonical(const std::string& path) {
    // With an error code weakly_canonical reports failure here instead of throwing.
    std::error_code ec;
    std::string out = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}
}  // namespace

std::optional<std::string> platformRootOfProcess(const std::string& procDir) {
    std::ifstream in(procDir + "/environ", std::ios::binary);
    if (!in) return std::nullopt;
    std::string environ((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    std::map<std::string, std::string> vars;
    for (size_t pos = 0; pos < environ.size();) {
        size_t end = environ.find('\0', pos);
        // The last entry may lack its zero byte and then runs to the end of the text.
        if (end == std::string::npos) end = environ.size();
        std::string entry = environ.substr(pos, end - pos);
        size_t eq = entry.find('=');
        // emplace keeps the first value when a name occurs twice; entries without '=' are dropped.
        if (eq != std::string::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        pos = end + 1;
    }
    // The lookup answers from the other process's variables, so the root comes out by that
    // process's settings and not by this one's.
    std::string root = platformRootIn([&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    });
    if (!root.empty() && root.front() != '/') {   // relative to that process's working folder
        char cwd[4096];
        ssize_t n = ::readlink((procDir + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n <= 0) return std::nullopt;
        // A root of "data" in a process working in "/srv" becomes "/srv/data".
        root = std::string(cwd, static_cast<size_t>(n)) + "/" + root;
    }
    return canonical(root);
}

std::optional<std::vector<ProcessEntry>> listProcesses(const std::string& procRoot) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(procRoot.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<ProcessEntry> out;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        // Process folders have all-digit names; others, such as "self" or "sys", are passed over.
        // The check also ensures that stol below finds a number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string path = procRoot + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;   // ended meanwhile
        ProcessEntry entry;
        entry.pid = static_cast<pid_t>(std::stol(name));
        entry.uid = st.st_uid;
        entry.name = executableName(path);
        out.push_back(std::move(entry));
    }
    return out;
}

int countSameUserProcesses(const std::string& name, const std::string& procRoot, const std::string& machineRoot) {
    // Both sides of the later comparison go through canonical, so a trailing slash or a symbolic
    // link does not make one root look like two.
    const std::string mine = canonical(machineRoot.empty() ? platformRoot() : machineRoot);
    std::string wanted = name.empty() ? baseName(executablePath()) : baseName(name);
    auto processes = listProcesses(procRoot);
    if (!processes) return -1;
    pid_t self = ::getpid();
    uid_t me = ::geteuid();
    // Despite the function's name this is a level and not a count: three matching processes still
    // give 2.
    int result = 0;
    for (const auto& p : *processes) {
        // Level 2 is the strongest answer, so the search ends there and a later process cannot
        // lower it to 1.
        if (result >= 2) break;
        if (p.pid == self || p.pid == 0 || !equalIgnoringCase(p.name, wanted)) continue;
        if (p.uid != me) {
            result = 1;
            continue;
        }
        // A process whose environment cannot be read (it ended, or it is not ours) is not counted.
        auto root = platformRootOfProcess(procRoot + "/" + std::to_string(p.pid));
        result = root && *root == mine ? 2 : 1;
    }
    return result;
}

}  // namespace platform
