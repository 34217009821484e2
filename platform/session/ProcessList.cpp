#include "platform/session/ProcessList.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>

#include "platform/base/Module.h"
#include "platform/base/Text.h"

namespace platform {
namespace {
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string executableName(const std::string& dir) {
    char target[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return baseName(path);
    }
    // Another user's process: its command line still names the executable.
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    std::string argv0;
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
}  // namespace

std::optional<std::vector<ProcessEntry>> listProcesses(const std::string& procRoot) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(procRoot.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<ProcessEntry> out;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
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

int countSameUserProcesses(const std::string& name, const std::string& procRoot) {
    std::string wanted = name.empty() ? baseName(executablePath()) : baseName(name);
    auto processes = listProcesses(procRoot);
    if (!processes) return -1;
    pid_t self = ::getpid();
    uid_t me = ::geteuid();
    int result = 0;
    for (const auto& p : *processes) {
        if (result >= 2) break;
        if (p.pid == self || p.pid == 0 || !equalIgnoringCase(p.name, wanted)) continue;
        result = p.uid == me ? 2 : 1;
    }
    return result;
}

}  // namespace platform
