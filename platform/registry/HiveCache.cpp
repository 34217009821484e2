#include "platform/registry/HiveCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/base/FileDescriptors.h"
#include "platform/base/KeptFiles.h"
#include "platform/base/Paths.h"
#include "platform/registry/HiveFormat.h"
#include "platform/registry/Registry.h"

namespace platform::registry {
namespace {

// Tests switch the platform root often; a handful of hive files is all a process reads at once.
KeptFiles<Key>& cache() {
    static KeptFiles<Key> kept(8);
    return kept;
}

// The hive file's path without making the platform root: a query changes nothing on disk.
std::string hivePathForReading(Hive hive) { return platformRootPath() + "/registry/" + fileName(hive) + ".hive"; }

DWORD readHiveFile(const std::string& path, std::shared_ptr<const Key>& root);

// The hives a thread has read since its outermost HiveSnapshot began, by hive. The platform root is taken
// once per snapshot, with the first read of each hive.
struct ThreadView {
    int depth = 0;
    std::array<std::shared_ptr<const Key>, 3> roots;
};

size_t slotOf(Hive hive) { return static_cast<size_t>(hive); }

ThreadView& threadView() {
    thread_local ThreadView view;
    return view;
}

const std::shared_ptr<const Key>& emptyHive() {
    static const auto empty = std::make_shared<const Key>();
    return empty;
}

}  // namespace

DWORD readHive(Hive hive, std::shared_ptr<const Key>& root) {
    ThreadView& view = threadView();
    if (view.depth > 0 && view.roots[slotOf(hive)]) {
        root = view.roots[slotOf(hive)];
        return ERROR_SUCCESS;
    }
    const DWORD e = readHiveFile(hivePathForReading(hive), root);
    if (e == ERROR_SUCCESS && view.depth > 0) view.roots[slotOf(hive)] = root;
    return e;
}

HiveSnapshot::HiveSnapshot() { ++threadView().depth; }

HiveSnapshot::~HiveSnapshot() {
    ThreadView& view = threadView();
    if (--view.depth == 0) view.roots.fill(nullptr);
}

void forgetSnapshotOf(Hive hive) { threadView().roots[slotOf(hive)].reset(); }

namespace {

DWORD readHiveFile(const std::string& path, std::shared_ptr<const Key>& root) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) {
        if (errno != ENOENT) return ERROR_REGISTRY_IO_FAILED;
        cache().forget(path);
        root = emptyHive();
        return ERROR_SUCCESS;
    }
    if (auto kept = cache().find(path, now)) {
        root = std::move(kept);
        return ERROR_SUCCESS;
    }
    UniqueFd file = openFd(path, O_RDONLY);
    if (!file) {
        if (errno != ENOENT) return ERROR_REGISTRY_IO_FAILED;
        root = emptyHive();
        return ERROR_SUCCESS;
    }
    std::string text;
    struct stat identity {};
    // The identity is taken before the read: a write during the read changes it, and the next query reads again.
    if (::fstat(*file, &identity) != 0 || !readRest(*file, text)) return ERROR_REGISTRY_IO_FAILED;
    auto tree = parseHive(text);
    if (!tree) return ERROR_REGISTRY_CORRUPT;
    auto parsed = std::make_shared<const Key>(std::move(*tree));
    root = parsed;
    cache().keep(path, std::move(file), identity, std::move(parsed));
    return ERROR_SUCCESS;
}

}  // namespace

void setHiveSettleMillis(long millis) { cache().setSettleMillis(millis); }

void forgetParsedHives() { cache().clear(); }

}  // namespace platform::registry
