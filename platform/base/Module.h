#pragma once
// Paths of the running executable and of loaded libraries; dynamic loading by absolute path only.
#include <memory>
#include <string>

namespace platform {

std::string executablePath();                        // /proc/self/exe
std::string executableDir();
// Path of the shared object (or executable) that holds `address`; empty when unknown.
std::string modulePathOf(const void* address);
std::string directoryOf(const std::string& path);

// The platform's library file name for a base name: "VOLMERES_LANG" -> "libVOLMERES_LANG.so".
std::string libraryFileName(const std::string& baseName);

struct LibraryCloser { void operator()(void* handle) const; };
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Loads only an absolute path (never a search path or the current folder). Empty handle on failure,
// with the reason in `error` when given.
LibraryHandle loadLibrary(const std::string& absolutePath, std::string* error = nullptr);
void* librarySymbol(void* handle, const char* name);

}  // namespace platform
