/*
 * Loads a hive file as a key tree and replaces the file as a whole after a change. Writing goes
 * through modifyHive, which checks permission, makes the folder, takes the lock, loads, changes
 * and saves, in that order. The load must follow the lock: a tree read earlier could lack another
 * writer's update, and saving it would undo that update.
 */
#include "platform/registry/HiveStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/base/Paths.h"
#include "platform/registry/HiveCache.h"
#include "platform/base/FileDescriptors.h"
#include "platform/registry/HiveFormat.h"
#include "platform/registry/Registry.h"

namespace platform::registry {
namespace {

enum class ReadResult { ok, missing, failed };

ReadResult readWhole(const std::string& path, std::string& out) {
    UniqueFd fd = openFd(path, O_RDONLY);
    // Only an absent file counts as an empty hive. Other errors stay failures, so an unreadable
    // hive is not taken for an empty one and overwritten.
    if (!fd) return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
    out.clear();
    return readRest(*fd, out) ? ReadResult::ok : ReadResult::failed;
}

}  // namespace

const char* fileName(Hive hive) {
    switch (hive) {
        case Hive::classesRoot: return "HKCR";
        case Hive::currentUser: return "HKCU";
        case Hive::localMachine: return "HKLM";
    }
    return "HKCU";
}

std::string hiveDirectory() { return platformRoot() + "/registry"; }

std::string hiveFile(Hive hive) { return hiveDirectory() + "/" + fileName(hive) + ".hive"; }

DWORD loadHive(Hive hive, Key& root) {
    std::string text;
    switch (readWhole(hiveFile(hive), text)) {
        case ReadResult::missing: root = Key(); return ERROR_SUCCESS;
        case ReadResult::failed: return ERROR_REGISTRY_IO_FAILED;
        case ReadResult::ok: break;
    }
    auto parsed = parseHive(text);
    if (!parsed) return ERROR_REGISTRY_CORRUPT;
    root = std::move(*parsed);
    return ERROR_SUCCESS;
}

bool mayWriteHive(Hive hive) {
    for (const std::string& path : {hiveFile(hive), hiveDirectory()}) {
        // Renaming over a file needs only the folder's permission, so this check is what makes a
        // read-only hive file count. The folder is asked only when the file is absent.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
        if (errno != ENOENT) return false;
    }
    return true;   // nothing there yet: the folders are made for this user
}

DWORD modifyHive(Hive hive, const HiveChange& change) {
    if (!mayWriteHive(hive)) return ERROR_ACCESS_DENIED;
    const std::string dir = hiveDirectory();
    if (!makeDirectories(dir, 0700)) return ERROR_REGISTRY_IO_FAILED;
    // The lock has its own file because a rename replaces the hive file: a lock held there would
    // stay with the old version.
    UniqueFd lock = openFd(dir + "/" + fileName(hive) + ".lock", O_RDWR | O_CREAT, 0600);
    if (!lock) return ERROR_REGISTRY_IO_FAILED;
    int rc;
    do {
        rc = ::flock(*lock, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return ERROR_REGISTRY_IO_FAILED;

    Key root;
    if (DWORD e = loadHive(hive, root); e != ERROR_SUCCESS) return e;
    bool changed = false;
    // A failing change returns before the save, and its partial edits vanish with the local tree.
    if (DWORD e = change(root, changed); e != ERROR_SUCCESS) return e;
    // A replaced file keeps the permissions it was given (an administrator may let others read it).
    struct stat st {};
    const unsigned mode = ::stat(hiveFile(hive).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    if (changed) forgetSnapshotOf(hive);
    if (changed && !writeFileAtomic(hiveFile(hive), serializeHive(root), mode)) return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;   // the lock goes with the descriptor
}

}  // namespace platform::registry
