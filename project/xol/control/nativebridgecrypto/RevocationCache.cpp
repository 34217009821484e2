/*
 * Maps revocation URIs and keys to paths in the temporary folder and reads or writes the entries
 * there. Each entry has a companion lock path from lockFileName: readCacheFile holds it shared
 * while loading the bytes, and writeCacheFile holds it exclusively while the new content is put in
 * place. cacheFilePath answers a URI it cannot map with an empty path, which the age, read and
 * write functions refuse, so callers may pass it on unchecked.
 */
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"

#include <sys/stat.h>

#include <stdexcept>

#include "platform/base/Paths.h"
#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/DigestTables.h"

namespace Nbc {

std::string cacheFolder() {
    std::optional<std::string> folder = platform::userTempDir();
    if (!folder) throw std::runtime_error("The temporary folder cannot be determined.");
    return *folder;
}

std::string lockFileName(const std::string& path) { return path + ".lck"; }

std::string sanitizeFileName(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (std::string_view("?%*:|\"<>,;=").find(c) != std::string_view::npos) c = '_';
    return out;
}

std::string cacheFilePath(const std::string& uri, const std::string& ext) {
    size_t sep = uri.find_last_of("\\/");
    if (sep == std::string::npos) return std::string();
    std::string folder = cacheFolder();
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    Bytes digest;
    if (!hash(kDigestSha1, Bytes(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(sep)), digest))
        return std::string();
    std::string path = folder + "/" + toLowerHex(digest) + "." + sanitizeFileName(uri.substr(sep + 1));
    for (char& c : path)
        if (c == '\\') c = '/';
    // With ext ".crl", "b.crl" stays as it is and "b" becomes "b.crl".
    if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0) path += ext;
    return path;
}

std::string ocspCacheFilePath(const std::string& key) { return cacheFolder() + "/" + key + ".ocsp"; }

std::string ocspRequestLockPath() { return cacheFolder() + "/curl" + ".lck"; }

int64_t cacheFileAge(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    int64_t age = nowSeconds() - static_cast<int64_t>(st.st_mtime);
    // A modification time ahead of the clock counts as age 0, because a negative result means
    // failure to the caller.
    return age < 0 ? 0 : age;
}

bool readCacheFile(const std::string& path, Bytes& out) {
    if (path.empty()) return false;
    DirFileLock lock(lockFileName(path), true);
    size_t size = 0;
    std::unique_ptr<unsigned char[]> data = readFileBytes(path.c_str(), size);
    lock.release();
    if (!data) return false;
    out.assign(data.get(), data.get() + size);
    return true;
}

bool writeCacheFileLocked(DirFileLock& lock, const std::string& path, const Bytes& content, int64_t expiry) {
    if (path.empty()) return false;
    // Replaced by rename: a writer that dies mid-write leaves the previous whole entry, never a cut one (and a
    // link planted at the path is replaced, not followed).
    if (!platform::writeFileAtomic(path, std::string(content.begin(), content.end()), 0600)) return false;
    // Stamped only after the content is in place; a failed write returns before this.
    lock.fileLock().writeExpiry(expiry);
    return true;
}

bool writeCacheFile(const std::string& path, const Bytes& content, int64_t expiry) {
    if (path.empty()) return false;
    DirFileLock lock(lockFileName(path), false);
    bool ok = writeCacheFileLocked(lock, path, content, expiry);
    lock.release();
    return ok;
}

}  // namespace Nbc
