/*
 * Finds where the running program and its loaded objects live on disk, and wraps the dynamic
 * loader in an owning handle. Path lookups report failure as an empty string, which `directoryOf`
 * passes on as empty. A symbol must not be used after its handle is gone, since that may unload
 * the library.
 */
#include "platform/base/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string executablePath() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts a long target without an error and adds no zero, so a completely full
        // buffer may hold a cut path and is retried at twice the size.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string executableDir() { return directoryOf(executablePath()); }

std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (path.empty() || path[0] != '/') {
        // The main program reports its argv[0]-style name.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) return resolved;
        return executablePath();
    }
    return path;
}

std::string libraryFileName(const std::string& baseName) { return "lib" + baseName + ".so"; }

void LibraryCloser::operator()(void* handle) const {
    if (handle) dlclose(handle);
}

LibraryHandle loadLibrary(const std::string& absolutePath, std::string* error) {
    if (absolutePath.empty() || absolutePath[0] != '/') {
        if (error) *error = "refusing to load a library by a relative path: " + absolutePath;
        return LibraryHandle();
    }
    // RTLD_NOW makes unresolved symbols fail here rather than at a first call, and RTLD_LOCAL
    // keeps the library's symbols out of later lookups by other libraries.
    void* h = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char* e = dlerror();
        *error = e ? e : "dlopen failed";
    }
    return LibraryHandle(h);
}

void* librarySymbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}

}  // namespace platform
