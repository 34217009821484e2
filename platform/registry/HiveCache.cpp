#include "platform/registry/HiveCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Paths.h"
#include "platform/registry/HiveFiles.h"
#include "platform/registry/HiveFormat.h"
#include "platform/registry/Registry.h"

namespace platform::registry {
namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

// File times come from a coarse clock: a second write within the same tick keeps them. A file changed
// this recently is read again at each query until it has been still for a while.
std::atomic<long> settleMillis{kDefaultSettleMillis};

bool settled(const struct stat& st) {
    const long window = settleMillis.load();
    if (window <= 0) return true;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto millis = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    const long long limit = millis(now) - window;
    return millis(st.st_mtim) < limit && millis(st.st_ctim) < limit;
}

struct Parsed {
    UniqueFd file;
    struct stat identity {};
    std::shared_ptr<const Key> root;
};

// Tests switch the platform root often; a handful of hive files is all a process reads at once.
constexpr size_t kMaxParsed = 8;

struct Cache {
    std::mutex mutex;
    std::map<std::string, Parsed> byPath;
};

Cache& cache() {
    static Cache c;
    return c;
}

// The hive file's path without making the platform root: a query changes nothing on disk.
std::string hivePathForReading(Hive hive) {
    const std::string root = platformRootIn([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
    return root + "/registry/" + fileName(hive) + ".hive";
}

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
    Cache& c = cache();
    {
        struct stat now {};
        const bool exists = ::stat(path.c_str(), &now) == 0;
        if (!exists && errno == ENOENT) {
            root = emptyHive();
            return ERROR_SUCCESS;
        }
        std::lock_guard lock(c.mutex);
        const auto it = c.byPath.find(path);
        if (it != c.byPath.end()) {
            if (exists && sameFile(now, it->second.identity)) {
                root = it->second.root;
                return ERROR_SUCCESS;
            }
            c.byPath.erase(it);
        }
    }

    Parsed parsed;
    parsed.file = openFd(path, O_RDONLY);
    if (!parsed.file) {
        if (errno != ENOENT) return ERROR_REGISTRY_IO_FAILED;
        root = emptyHive();
        return ERROR_SUCCESS;
    }
    std::string text;
    // The identity is taken before the read: a write during the read changes it, and the next query reads again.
    if (::fstat(*parsed.file, &parsed.identity) != 0 || !readRest(*parsed.file, text))
        return ERROR_REGISTRY_IO_FAILED;
    auto tree = parseHive(text);
    if (!tree) return ERROR_REGISTRY_CORRUPT;
    parsed.root = std::make_shared<const Key>(std::move(*tree));
    root = parsed.root;

    if (settled(parsed.identity)) {
        std::lock_guard lock(c.mutex);
        if (c.byPath.size() >= kMaxParsed) c.byPath.clear();
        c.byPath.insert_or_assign(path, std::move(parsed));
    }
    return ERROR_SUCCESS;
}

}  // namespace

void setHiveSettleMillis(long millis) { settleMillis.store(millis); }

void forgetParsedHives() {
    std::lock_guard lock(cache().mutex);
    cache().byPath.clear();
}

}  // namespace platform::registry
