#pragma once
// The log file in the per-user temporary folder, its rotation and the clean-up of rotated copies.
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
// Deletes all but the newest maxFiles rotated copies of logFileName in folder; nothing else is touched.
void removeOldLogFiles(const std::string& folder, const std::string& logFileName, int maxFiles);
// Copies the log aside and empties it when it is larger than maxFileSize × 1000 bytes.
void rotateLogFile(const std::string& folder, int maxFiles, int maxFileSize);

}  // namespace Server
