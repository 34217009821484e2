#pragma once
// Where the emulated machine keeps its state and the per-user folders.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// MERIDANE_PLATFORM_ROOT, default ${XDG_DATA_HOME:-$HOME/.local/share}/meridane-qiv/platform. Created 0700.
std::string platformRoot();
// The same path without making it: for reading, and for writers that make their own folder below it.
std::string platformRootPath();
// The same rule over another environment (a lookup that gives a variable's value, or nullopt), without
// creating anything: the root another process of this user works in.
std::string platformRootIn(const std::function<std::optional<std::string>(const char*)>& lookup);
// LOCALAPPDATA: ${XDG_DATA_HOME:-$HOME/.local/share}
std::string localAppData();
// %TEMP%: ${TMPDIR:-/tmp}/meridane-qiv-<uid>, created 0700; nullopt when it exists and is not a folder
// owned by this user (or cannot be made private).
std::optional<std::string> userTempDir();

// mkdir -p with the given mode for the folders it creates.
bool makeDirectories(const std::string& path, unsigned mode = 0700);
// Writes a file atomically (temporary file in the same folder, fsync, rename, fsync of the folder) with the
// given mode. Temporary files of the same path that a killed writer left are removed first.
bool writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0600);
// Removes the temporary files of `path` ("<path>.XXXXXX", as writeFileAtomic makes them) whose last change
// is at least `minimumAge` old; younger ones may belong to a writer still at work.
void removeStaleTemporaries(const std::string& path, std::chrono::seconds minimumAge = std::chrono::minutes(10));
std::optional<std::string> readFile(const std::string& path);

}  // namespace platform
