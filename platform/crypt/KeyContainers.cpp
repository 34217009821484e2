/*
 * Keeps key containers as folders whose "meta" file decides both whether the container exists and
 * which keys it holds. Creating, deleting and saving take the folder's lock, while the loading
 * functions take none. A key is read in two steps: loadContainer parses "meta", and
 * loadContainerKey then opens the one key file asked for. Writes and deletes are ordered so that
 * "meta" does not name a new key before its file is written, and goes last of the container's
 * content.
 */
#include "platform/crypt/KeyContainers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/base/CodePage.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"
#include "platform/crypt/StoreFile.h"

namespace platform::crypt {
namespace {

std::string keysRoot(bool machine) {
    // Not made here: a container is written under the lock of its folder, which makes the folder.
    return platform::platformRootPath() + "/crypt/keys/" + (machine ? "LocalMachine" : "CurrentUser");
}

// Hex keeps characters such as a slash out of the folder name and lets listContainers recover the
// name: "a/b" becomes "612f62".
std::string hexOf(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) { out.push_back(d[c >> 4]); out.push_back(d[c & 15]); }
    return out;
}

// Accepts just what hexOf writes, so an odd length or an upper-case digit gives nullopt. The empty
// string decodes to an empty string.
std::optional<std::string> unhex(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) {
        auto v = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = v(s[i]), lo = v(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string keyFile(const std::string& folder, DWORD spec) { return folder + "/key" + std::to_string(spec) + ".p8"; }

}  // namespace

std::string containerFolder(std::u16string_view name, bool machine) {
    return keysRoot(machine) + "/" + hexOf(platform::wideToUtf8(name).value_or(""));
}

// A folder without "meta" does not count as a container, for instance one that so far holds only
// its lock file.
bool containerExists(const std::string& folder) {
    struct stat st {};
    return ::stat((folder + "/meta").c_str(), &st) == 0;
}

namespace {
// The "meta" file as it reads, without the stream machinery a file of a few lines does not need. A read
// error ends the text where it stopped, as reading it through a stream does.
std::optional<std::string> readMeta(const std::string& folder) {
    const int fd = ::open((folder + "/meta").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no end of file, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}
}  // namespace

std::optional<ContainerContent> loadContainer(const std::string& folder) {
    auto meta = readMeta(folder);
    if (!meta) return std::nullopt;
    ContainerContent c;
    size_t pos = 0;
    while (pos < meta->size()) {
        size_t end = meta->find('\n', pos);
        if (end == std::string::npos) end = meta->size();
        const std::string line = meta->substr(pos, end - pos);
        // On a last line without a newline this moves past the end of the text, which ends the
        // loop.
        pos = end + 1;
        if (line.rfind("card=", 0) == 0) {
            auto name = unhex(line.substr(5));
            if (name) c.cardProvider = platform::utf8ToWide(*name).value_or(u"");
        } else if (line.rfind("exportable", 0) == 0 && line.size() > 12) {
            // "exportable" fills positions 0 to 9, so the key spec is the single digit at position
            // 10: "exportable1=1" gives spec 1 and true. The length test above makes sure that
            // digit and a value are there.
            const DWORD spec = static_cast<DWORD>(line[10] - '0');
            c.exportable[spec] = line.back() == '1';
        }
    }
    return c;
}

namespace {
// A key file straight into wiped memory; key files are small.
std::optional<SecretBytes> readKeyFile(const std::string& path) {
    constexpr off_t kMaxKeyFile = 1 << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<SecretBytes> out;
    // Only a regular, non-empty file of at most 1 MiB is read. The buffer gets its full size at
    // once, so no growing leaves copies of key bytes behind.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxKeyFile) {
        SecretBytes bytes(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // A file that ends early or fails midway yields nullopt rather than part of a key.
        if (done == bytes.size()) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}
}  // namespace

std::optional<StoredKey> loadContainerKey(const std::string& folder, const ContainerContent& content, DWORD keySpec) {
    auto it = content.exportable.find(keySpec);
    // A key file that "meta" does not list is treated as absent and is not opened.
    if (it == content.exportable.end()) return std::nullopt;
    auto bytes = readKeyFile(keyFile(folder, keySpec));
    if (!bytes) return std::nullopt;
    return StoredKey{std::move(*bytes), it->second};
}

namespace {
// Writes the whole file anew from the content passed in, so a caller changing one entry must load
// the others first. The line forms must stay in step with the parser in loadContainer.
bool writeMeta(const std::string& folder, const ContainerContent& c) {
    std::string meta = "card=" + hexOf(platform::wideToUtf8(c.cardProvider).value_or("")) + "\n";
    for (const auto& [spec, exportable] : c.exportable)
        meta += "exportable" + std::to_string(spec) + "=" + (exportable ? "1" : "0") + "\n";
    return platform::writeFileAtomic(folder + "/meta", meta, 0600);
}
}  // namespace

bool createContainer(const std::string& folder, const std::u16string& cardProvider) {
    StoreFileLock lock(folder);
    // Checked under the lock, so of two callers creating the same container one succeeds and the
    // other gets false.
    if (!lock.locked() || containerExists(folder)) return false;
    ContainerContent c;
    c.cardProvider = cardProvider;
    return writeMeta(folder, c);
}

bool deleteContainer(const std::string& folder) {
    {
        StoreFileLock lock(folder);
        if (!lock.locked() || !containerExists(folder)) return false;
        // Keys go before "meta": if the deletion stops halfway, the container still exists and can
        // be deleted again. The lock file goes too, because rmdir removes only an empty folder.
        for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) ::unlink(keyFile(folder, spec).c_str());
        ::unlink((folder + "/meta").c_str());
        ::unlink((folder + "/.lock").c_str());
    }
    // Success means that the container is gone, even if the folder itself stays because something
    // else lies in it.
    return ::rmdir(folder.c_str()) == 0 || !containerExists(folder);
}

bool saveContainerKey(const std::string& folder, DWORD keySpec, const StoredKey& key) {
    StoreFileLock lock(folder);
    if (!lock.locked()) return false;
    // Loaded under the lock already held, so that an entry saved by another caller in the meantime
    // is not lost when "meta" is rewritten.
    auto c = loadContainer(folder);
    if (!c) return false;
    std::string bytes(key.pkcs8.begin(), key.pkcs8.end());
    // The key file is written before "meta" names it. Stopping between the two leaves a new key
    // unlisted, which loadContainerKey ignores, rather than an entry without a file.
    const bool written = platform::writeFileAtomic(keyFile(folder, keySpec), bytes, 0600);
    // This copy is in an ordinary string, so it is wiped whether or not the write succeeded.
    cleanse(bytes);
    if (!written) return false;
    c->exportable[keySpec] = key.exportable;
    return writeMeta(folder, *c);
}

std::vector<std::u16string> listContainers(bool machine) {
    std::vector<std::u16string> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(keysRoot(machine).c_str()), ::closedir);
    if (!dir) return out;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        auto name = unhex(n);
        // Folders whose names are not hex or that have no "meta" are passed over. A missing keys
        // folder simply gives an empty list.
        if (name && containerExists(keysRoot(machine) + "/" + n))
            if (auto w = platform::utf8ToWide(*name)) out.push_back(*w);
    }
    // readdir returns entries in no fixed order; sorting keeps the list the same from call to
    // call.
    std::sort(out.begin(), out.end());
    return out;
}

std::u16string defaultContainerName() {
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    // getpwuid_r can return 0 with a null result when the user has no entry. That case, like an
    // error, falls through to a name made of the effective user id, such as "uid-1000".
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
        if (auto w = platform::utf8ToWide(result->pw_name)) return *w;
    return u"uid-" + platform::fromAscii(std::to_string(::geteuid()));
}

}  // namespace platform::crypt
