#pragma once
// The revocation disk cache in the per-user temporary folder: file names, and reading and writing a cache
// file under its locks. Cached files are judged by their content; the expiry stamp in the lock file is
// written for other readers but never read here.
#include <cstdint>
#include <string>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/FileLock.h"

namespace Nbc {

// The per-user temporary folder (UTF-8); throws std::runtime_error when it cannot be had.
std::string cacheFolder();

std::string lockFileName(const std::string& path);
// Each of ? % * : | " < > , ; = becomes '_'.
std::string sanitizeFileName(const std::string& text);
// folder/<sha1 hex of the URI before its last separator>.<sanitised last segment><ext>; empty when the
// URI has no separator (such a URI is never cached).
std::string cacheFilePath(const std::string& uri, const std::string& ext);
// folder/<key>.ocsp and the OCSP request lock folder/curl.lck.
std::string ocspCacheFilePath(const std::string& key);
std::string ocspRequestLockPath();

// Seconds since the file was last written (clamped at 0), or -1 when it cannot be read.
int64_t cacheFileAge(const std::string& path);
// The whole file under a shared lock; false when the path is empty or the file cannot be read.
bool readCacheFile(const std::string& path, Bytes& out);
// Writes the file under an exclusive lock and stamps the expiry; false when the path is empty or the
// file cannot be written.
bool writeCacheFile(const std::string& path, const Bytes& content, int64_t expiry);
// For a writer that already holds the exclusive DirFileLock of the path (a download in progress).
bool writeCacheFileLocked(DirFileLock& lock, const std::string& path, const Bytes& content, int64_t expiry);

}  // namespace Nbc
