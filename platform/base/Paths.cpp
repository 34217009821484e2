/*
 * Works out per-user folders from the environment, and reads, replaces and tidies files. An empty
 * variable counts as unset throughout. Replacing a file goes through a temporary neighbour:
 * leftovers are swept first, the bytes are written and flushed, and only then does a rename put
 * them under the real name, so a reader sees the old content or the new. The folder is flushed
 * last.
 */
#include "platform/base/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

namespace platform {
namespace {
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}
std::string home() {
    const char* h = std::getenv("HOME");
    return (h && *h) ? h : "/tmp";
}
}  // namespace

std::string localAppData() { return envOr("XDG_DATA_HOME", home() + "/.local/share"); }

std::string platformRootIn(const std::function<std::optional<std::string>(const char*)>& lookup) {
    auto get = [&](const char* name, const std::string& fallback) {
        auto v = lookup(name);
        return (v && !v->empty()) ? *v : fallback;
    };
    // Each fallback is built before its variable is checked: with only HOME=/home/u set, the
    // result is /home/u/.local/share/meridane-qiv/platform.
    const std::string dataHome = get("XDG_DATA_HOME", get("HOME", "/tmp") + "/.local/share");
    return get("MERIDANE_PLATFORM_ROOT", dataHome + "/meridane-qiv/platform");
}

std::string platformRootPath() {
    return platformRootIn([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

std::string platformRoot() {
    std::string root = platformRootPath();
    makeDirectories(root, 0700);
    return root;
}

bool makeDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    // Mostly the folder is there already (the platform root is looked up on every store and key use).
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return true;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from one past the last slash steps over a leading one: "/a/b" yields "/a" and
        // then, when find returns npos, "/a/b".
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir gives for a plain file, so the end result is checked to be a
    // folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> userTempDir() {
    const std::string base = envOr("TMPDIR", "/tmp");
    const std::string dir = base + "/meridane-qiv-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    // lstat does not follow a link, so a symbolic link at this name is refused even when it leads
    // to a folder of this user.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::nullopt;
    // Any group or other bit counts: 0755 & 0077 leaves 0055, so the mode is brought to 0700.
    if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

namespace {
// What mkstemp makes of "<name>.XXXXXX": the name, a dot and six letters or digits.
bool isTemporaryOf(const std::string& entry, const std::string& name) {
    // The length test comes first and keeps the index of the dot in range. For "a.db", the entry
    // "a.db.x7Kq2Z" has 4 + 7 characters and a dot at index 4.
    if (entry.size() != name.size() + 7 || entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.')
        return false;
    for (size_t i = name.size() + 1; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Makes a rename in the folder survive a crash.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
}  // namespace

void removeStaleTemporaries(const std::string& path, std::chrono::seconds minimumAge) {
    const auto [folder, name] = splitPath(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = readdir(dir)) {
        if (!isTemporaryOf(e->d_name, name)) continue;
        struct stat st {};
        // A link is not followed and so fails the regular-file test.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A younger one may belong to a writer still at work.
        if (now - st.st_mtime < minimumAge.count()) continue;
        unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

bool writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode) {
    // A writer killed between its temporary file and the rename left that file behind: the next writer
    // takes it away.
    removeStaleTemporaries(path);
    std::string tmpl = path + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return false;
    // mkstemp creates the file as 0600; fchmod sets the requested mode without the umask taking
    // part.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The bytes must be on disk before the rename, or a crash could leave the real name on
    // incomplete content.
    ok = ok && fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier failure.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmpl.c_str());
    if (ok) syncFolder(splitPath(path).first);
    return ok;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

}  // namespace platform
