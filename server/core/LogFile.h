#pragma once
// The log file in the per-user temporary folder, its rotation and the clean-up of rotated copies.
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Time.h"

namespace Server {

constexpr char kLogFileName[] = "meridane-qiv.log";

// The per-user temporary folder; nullopt when it cannot be used.
std::optional<std::string> getTempDirectory();
// folder + "/" + "meridane-qiv.log" (no second slash when the folder ends in one).
std::string logFilePathIn(const std::string& folder);
// "…/meridane-qiv.log" -> "…/meridane-qiv2024-08-11_20_37_25.log" for that local time.
std::string makeRotatedLogName(const std::string& path, const platform::SYSTEMTIME& time);
// Deletes all but the newest maxFiles rotated copies of logFileName in folder (the copies of one second
// included); nothing else is touched.
void removeOldLogFiles(const std::string& folder, const std::string& logFileName, int maxFiles);
// The name for a copy made now: the rotated name, or for a later copy of the same second that name with
// "_001" to "_999" before its extension; nullopt when all are taken.
constexpr int kMaxRotationsPerSecond = 999;
std::optional<std::string> freeRotatedLogName(const std::string& path, const platform::SYSTEMTIME& now);
// Copies the log aside and empties it when it is larger than maxFileSize × 1000 bytes; then keeps the newest
// maxFiles copies. Every copy gets a name of its own, also several within one second.
void rotateLogFile(const std::string& folder, int maxFiles, int maxFileSize);
// The same at a given local time.
void rotateLogFileAt(const std::string& folder, int maxFiles, int maxFileSize, const platform::SYSTEMTIME& now);

// Checks the log's size as lines are written (through the log writer's after-write hook), so that no
// burst of lines between two connections grows it past its limit. One check at a time; the others skip.
class LogSizeGuard {
public:
    LogSizeGuard(std::string folder, const int& maxFiles, const int& maxFileSize)
        : folder_(std::move(folder)), maxFiles_(maxFiles), maxFileSize_(maxFileSize) {}
    void afterWrite();

private:
    std::string folder_;
    const int& maxFiles_;
    const int& maxFileSize_;
    std::mutex busy_;
};

}  // namespace Server
