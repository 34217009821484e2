/*
 * Puts PEM text on disk for as long as a TempFile object lives. createTlsFiles picks the key and
 * certificate source, writeTlsFile creates each file, and the TempFile it returns owns the path
 * and unlinks it when destroyed or reassigned. One path has one owner at a time, and an empty path
 * means there is nothing to delete, which is also how a failed write shows.
 */
#include "server/core/TlsFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/Paths.h"
#include "server/core/AppLog.h"
#include "server/core/CdutTlsKey.h"
#include "server/core/LogLevels.h"
#include "material/BuiltinMaterial.h"

namespace Server {

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    // Without this test a self-move would delete the file it is meant to keep.
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        // A moved-from string may still hold its text; clearing it keeps the other object's
        // destructor from unlinking the file that now belongs here.
        other.path_.clear();
    }
    return *this;
}

void TempFile::remove() {
    if (path_.empty()) return;
    // A file that is already gone counts as removed. The path is cleared even after a failure, so
    // the destructor does not try again.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        appLog(kLogWarning, "Failed to delete the temporary file '%s'\n", path_.c_str());
    path_.clear();
}

namespace {
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // write may take only part of the text, so the loop goes on from done. A result of 0
        // counts as failure, since retrying it could loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

TempFile writeTlsFile(const std::string& text, const std::string& folder) {
    std::string pattern = folder + "/qivXXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());   // 0600
    if (fd < 0) {
        appLog(kLogError, "Failed to open file '%s'\n", pattern.c_str());
        return {};
    }
    // Ownership starts before the first write, so the failure return below also deletes a
    // half-written file.
    TempFile file(name.data());
    bool ok = writeAll(fd, text);
    // close stands first so that it runs even after a failed write; the other order would skip it
    // and leak the descriptor.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        appLog(kLogError, "Failed to open file '%s'\n", file.path().c_str());
        return {};
    }
    return file;
}

void TlsFiles::removeAll() {
    // Each path is empty afterwards, so the destructors that run later have nothing left to do.
    certificate.remove();
    key.remove();
    ca.remove();
}

TlsFiles createTlsFiles(const std::string& certificatePem, const std::string& keyPem, const std::string& folder,
                        const std::string& currentCertificatePath) {
    // A certificate without its own key (or the reverse) cannot serve: both come from one source.
    bool builtin = certificatePem.empty() || keyPem.empty();
    std::string key = builtin ? std::string(Meridane::Material::tlsEncryptedKeyPem()) : keyPem;
    std::string certificate = builtin ? std::string(Meridane::Material::tlsCertificatePem()) : certificatePem;
    TlsFiles files;
    files.key = writeTlsFile(key, folder);
    wipe(key);   // a CDUT's key is in the clear
    appLog(kLogDebug, "Created key file '%s'\n", files.key.path().c_str());
    files.certificate = writeTlsFile(certificate, folder);
    // This copy is separate from the temporary file and outlives it. Failing to store it is logged
    // but does not affect the returned files.
    if (!currentCertificatePath.empty()) {
        platform::makeDirectories(currentCertificatePath.substr(0, currentCertificatePath.find_last_of('/')));
        if (!platform::writeFileAtomic(currentCertificatePath, certificate, 0600))
            appLog(kLogError, "Failed to open file '%s'\n", currentCertificatePath.c_str());
    }
    appLog(kLogDebug, "Created certificate file '%s'\n", files.certificate.path().c_str());
    files.ca = writeTlsFile(std::string(Meridane::Material::tlsCaCertificatePem()), folder);
    appLog(kLogDebug, "Created ca file '%s'\n", files.ca.path().c_str());
    return files;
}

}  // namespace Server
