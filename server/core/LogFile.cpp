/*
 * Keeps the log file bounded by copying it to a time-stamped name and emptying it in place once it
 * is too large, then deleting the oldest copies. LogSizeGuard starts the check after a write,
 * rotateLogFile supplies the local time, and rotateLogFileAt does the work. The name built by
 * makeRotatedLogName and the pattern in removeOldLogFiles must agree, or copies would pile up
 * undeleted. File system errors are taken as error codes rather than exceptions.
 */
#include "server/core/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <vector>

#include "platform/base/Paths.h"
#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/PageErrorLog.h"

namespace fs = std::filesystem;

namespace Server {

std::optional<std::string> getTempDirectory() { return platform::userTempDir(); }

std::string logFilePathIn(const std::string& folder) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + kLogFileName;
    return folder + "/" + kLogFileName;
}

// Puts the stamp between base name and extension: "/tmp/a.log" becomes
// "/tmp/a2024-03-05_14_07_25.log". The zero-padded fields, largest unit first, are what lets
// removeOldLogFiles sort by name.
std::string makeRotatedLogName(const std::string& path, const platform::SYSTEMTIME& t) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, as in "/tmp/x.d/log", and starts no
    // extension.
    if (dot != std::string::npos && slash != std::string::npos && dot < slash) dot = std::string::npos;
    std::string base = dot == std::string::npos ? path : path.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%4d-%02d-%02d_%02d_%02d_%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return base + stamp + ext;
}

namespace {
// Escapes the regex metacharacters, so that the dot of ".log" matches only a dot.
std::string regexQuote(const std::string& s) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}
}  // namespace

void removeOldLogFiles(const std::string& folder, const std::string& logFileName, int maxFiles) {
    size_t dot = logFileName.find_last_of('.');
    std::string base = dot == std::string::npos ? logFileName : logFileName.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : logFileName.substr(dot);
    // The whole file name has to match and the stamp is mandatory, so the live log, which has
    // none, is never deleted here. The optional three digits cover the further copies made within
    // one second.
    const std::regex rotated(regexQuote(base) + R"(\d{4}-\d{2}-\d{2}_\d{2}_\d{2}_\d{2}(_\d{3})?)" + regexQuote(ext));
    std::vector<fs::path> copies;
    std::error_code ec;
    // A folder that cannot be opened sets ec, and the loop does not run.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (std::regex_match(it->path().filename().string(), rotated)) copies.push_back(it->path());
    }
    // The time stamps sort in time order: the newest copies come last.
    std::sort(copies.begin(), copies.end());
    // A negative maxFiles counts as 0 and deletes every copy. With 7 copies and 5 to keep, indexes
    // 0 and 1 go. Adding keep to i, rather than subtracting it from the size, avoids unsigned
    // wrap-around when there are fewer copies than that.
    size_t keep = static_cast<size_t>(std::max(0, maxFiles));
    for (size_t i = 0; i + keep < copies.size(); ++i) fs::remove(copies[i], ec);
}

void rotateLogFile(const std::string& folder, int maxFiles, int maxFileSize) {
    platform::SYSTEMTIME now{};
    platform::GetLocalTime(&now);
    rotateLogFileAt(folder, maxFiles, maxFileSize, now);
}

std::optional<std::string> freeRotatedLogName(const std::string& path, const platform::SYSTEMTIME& now) {
    const std::string first = makeRotatedLogName(path, now);
    std::error_code ec;
    // A name whose existence cannot be determined counts as taken.
    if (!fs::exists(first, ec) && !ec) return first;
    // Later rotations of the same second: "…_25_001.log", which sorts after "…_25.log" and before "…_26.log".
    const size_t slash = first.find_last_of('/');
    size_t dot = first.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = first.size();
    for (int n = 1; n <= kMaxRotationsPerSecond; ++n) {
        char suffix[8];
        // Exactly three digits, as the pattern in removeOldLogFiles expects: "_001", not "_1".
        std::snprintf(suffix, sizeof suffix, "_%03d", n);
        std::string name = first.substr(0, dot) + suffix + first.substr(dot);
        if (!fs::exists(name, ec) && !ec) return name;
    }
    return std::nullopt;
}

void rotateLogFileAt(const std::string& folder, int maxFiles, int maxFileSize, const platform::SYSTEMTIME& now) {
    // A page's line can set the rotation off; what the rotation says is the server's own.
    const ServerLineScope own;
    std::string path = logFilePathIn(folder);
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    auto size = fs::file_size(path, ec);
    // The limit is in units of 1000 bytes: 500 allows 500,000 bytes, and rotation starts at
    // 500,001.
    if (ec || size <= static_cast<uintmax_t>(maxFileSize) * 1000u) return;
    const std::optional<std::string> rotated = freeRotatedLogName(path, now);
    if (!rotated) {
        // Every name of this second is taken: the log waits for the next second.
        appLog(kLogError, "Error rotating log files. %s\n", "no free name for a copy in this second");
        return;
    }
    appLog(kLogNotice, "Log file has reached %dkb, old logs are moved to %s.\n", maxFileSize, rotated->c_str());
    // With copy_options::none an existing target is an error and is not overwritten. A failed copy
    // returns before the truncation below, so the log keeps its content.
    if (!fs::copy_file(path, *rotated, fs::copy_options::none, ec)) {
        appLog(kLogError, "Error rotating log files. %s\n", ec.message().c_str());
        return;
    }
    // The standard streams append, so they go on at the new end of the emptied file.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    removeOldLogFiles(folder, kLogFileName, maxFiles);
}

// A thread that finds another one already checking leaves without waiting, so writers are not held
// up by a rotation. The flush comes first so that text still buffered in stderr reaches the file
// before its size is read.
void LogSizeGuard::afterWrite() {
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    std::fflush(stderr);
    rotateLogFile(folder_, maxFiles_, maxFileSize_);
}

}  // namespace Server
