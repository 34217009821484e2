#pragma once
// The parsed form of a file, kept between reads. A kept parse is given again only while the path names
// the same, unchanged file: another inode, size, modification or change time reads it again, and so does
// a file so recently written when it was read that its times could hide a second write in the same tick
// (file times come from a coarse clock). The kept file is held open, so that its inode number cannot be
// given to a newer file.
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/FileDescriptors.h"

namespace platform {

bool sameFile(const struct stat& a, const struct stat& b);
// Whether the file's times lie at least `windowMillis` before `now`.
bool settledFor(const struct stat& file, long windowMillis, const timespec& now);
timespec wallClockNow();

constexpr long kDefaultSettleMillis = 2000;

template <typename Parsed>
class KeptFiles {
public:
    explicit KeptFiles(size_t capacity) : capacity_(capacity) {}

    // The kept parse when `now` (the path's stat of this moment) is the file it was read from; else nothing,
    // and the stale parse is dropped.
    std::shared_ptr<const Parsed> find(const std::string& path, const struct stat& now) {
        std::lock_guard lock(mutex_);
        const auto it = byPath_.find(path);
        if (it == byPath_.end()) return nullptr;
        if (sameFile(now, it->second.identity)) return it->second.parsed;
        byPath_.erase(it);
        return nullptr;
    }

    // Keeps the parse of the open `file`, whose stat `identity` was taken before its bytes were read, if the
    // file had settled by then.
    void keep(const std::string& path, UniqueFd file, const struct stat& identity, std::shared_ptr<const Parsed> parsed) {
        if (!file || !settledFor(identity, settleMillis_.load(), wallClockNow())) return;
        std::lock_guard lock(mutex_);
        if (byPath_.size() >= capacity_ && !byPath_.count(path)) byPath_.clear();
        byPath_.insert_or_assign(path, Kept{std::move(file), identity, std::move(parsed)});
    }

    void forget(const std::string& path) {
        std::lock_guard lock(mutex_);
        byPath_.erase(path);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        byPath_.clear();
    }

    // Zero keeps every parse: for tests that need a kept parse at once.
    void setSettleMillis(long millis) { settleMillis_.store(millis); }

private:
    struct Kept {
        UniqueFd file;
        struct stat identity {};
        std::shared_ptr<const Parsed> parsed;
    };
    const size_t capacity_;
    std::atomic<long> settleMillis_{kDefaultSettleMillis};
    std::mutex mutex_;
    std::map<std::string, Kept> byPath_;
};

}  // namespace platform
