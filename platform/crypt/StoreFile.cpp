/*
 * Turns a list of certificates into one flat byte string and back, and keeps that string in
 * certs.bin inside a folder chosen by store name and by user or machine. Integers are 32-bit
 * little-endian and each variable-length field follows its own length, so decoding is one forward
 * pass that gives up at the first record that doesn't fit. Whoever changes a store has to hold a
 * StoreFileLock across readStoreFolder and writeStoreFolder, since neither takes the lock itself.
 * Opening goes through readStoreFolderKept, which reuses a decoded copy shared by the process;
 * writeStoreFolder drops that copy.
 */
#include "platform/crypt/StoreFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Paths.h"

namespace platform::crypt {
namespace {
constexpr std::string_view kMagic = "MQSTORE1";

void putDword(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putBlob(std::string& s, const Bytes& b) {
    putDword(s, static_cast<uint32_t>(b.size()));
    s.append(reinterpret_cast<const char*>(b.data()), b.size());
}
struct Reader {
    std::string_view s;
    bool dword(uint32_t& v) {
        if (s.size() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
        s.remove_prefix(4);
        return true;
    }
    bool blob(Bytes& b) {
        uint32_t n = 0;
        // The length is checked against what is left before it is used, so a length of 0xFFFFFFFF
        // in a short file is refused instead of reading past the end.
        if (!dword(n) || n > s.size()) return false;
        b.assign(reinterpret_cast<const BYTE*>(s.data()), reinterpret_cast<const BYTE*>(s.data()) + n);
        s.remove_prefix(n);
        return true;
    }
};
}  // namespace

// A store with one certificate of 3 DER bytes and no properties takes 23 bytes: 8 of magic, 4 of
// count, 4 of length, 3 of DER and 4 of property count. Properties come out in ascending id, the
// map's order.
std::string encodeStoreFile(const std::vector<StoredCert>& certs) {
    std::string s(kMagic);
    putDword(s, static_cast<uint32_t>(certs.size()));
    for (const auto& c : certs) {
        putBlob(s, c.der);
        putDword(s, static_cast<uint32_t>(c.props.size()));
        for (const auto& [id, value] : c.props) {
            putDword(s, id);
            putBlob(s, value);
        }
    }
    return s;
}

std::optional<std::vector<StoredCert>> decodeStoreFile(std::string_view bytes) {
    if (bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    Reader r{bytes.substr(kMagic.size())};
    uint32_t count = 0;
    if (!r.dword(count)) return std::nullopt;
    std::vector<StoredCert> out;
    // The count only bounds the loop and reserves nothing: one larger than the file can hold ends
    // at the first read that runs short.
    for (uint32_t i = 0; i < count; ++i) {
        StoredCert c;
        uint32_t props = 0;
        if (!r.blob(c.der) || !r.dword(props)) return std::nullopt;
        for (uint32_t j = 0; j < props; ++j) {
            uint32_t id = 0;
            Bytes value;
            if (!r.dword(id) || !r.blob(value)) return std::nullopt;
            c.props[id] = std::move(value);
        }
        out.push_back(std::move(c));
    }
    // Left-over bytes mean that the counts and the content disagree, so the whole file counts as
    // damaged.
    if (!r.s.empty()) return std::nullopt;
    return out;
}

namespace {
// The platform root a thread's StoreRootScope looked up, while one lives.
thread_local const std::string* scopedRoot = nullptr;
}  // namespace

StoreRootScope::StoreRootScope() {
    if (scopedRoot) return;
    root_ = platform::platformRootPath();
    scopedRoot = &root_;
    owner_ = true;
}

StoreRootScope::~StoreRootScope() {
    // An inner scope never set the pointer, so its end leaves the outer scope's root in use.
    if (owner_) scopedRoot = nullptr;
}

std::optional<std::string> systemStoreFolder(std::u16string_view name, bool machine) {
    if (name.empty() || name.size() > 64 || name[0] == u'.') return std::nullopt;
    std::string upper;
    for (char16_t c : name) {
        const bool okChar = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                            c == u'_' || c == u'-' || c == u'.';
        if (!okChar) return std::nullopt;
        upper.push_back(static_cast<char>((c >= u'a' && c <= u'z') ? c - 32 : c));
    }
    // Not made here: whoever writes a store makes its folder.
    return (scopedRoot ? *scopedRoot : platform::platformRootPath()) + "/crypt/stores/" +
           (machine ? "LocalMachine/" : "CurrentUser/") + upper;
}

// Waits until the lock is free; a failure at any step shows only in locked(). flock ties the lock
// to this one open, so two objects for the same folder exclude each other even within a process,
// and a thread that takes a second one while holding the first waits for itself.
StoreFileLock::StoreFileLock(const std::string& folder) {
    if (!platform::makeDirectories(folder, 0700)) return;
    fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

StoreFileLock::~StoreFileLock() {
    if (fd_ >= 0) ::close(fd_);   // closing drops the lock
}

std::optional<std::vector<StoredCert>> readStoreFolder(const std::string& folder) {
    const std::string path = folder + "/certs.bin";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::vector<StoredCert>{};
    auto bytes = platform::readFile(path);
    if (!bytes) return std::nullopt;
    return decodeStoreFile(*bytes);
}

bool writeStoreFolder(const std::string& folder, const std::vector<StoredCert>& certs) {
    const std::string path = folder + "/certs.bin";
    const bool written =
        platform::makeDirectories(folder, 0700) && platform::writeFileAtomic(path, encodeStoreFile(certs), 0600);
    // Forgotten after the write, and even when it failed, so that the next opening looks at the
    // file itself.
    keptStoreFiles().forget(path);
    return written;
}

KeptFiles<std::vector<StoredCert>>& keptStoreFiles() {
    // Never destroyed: stores may still be opened while the process exits.
    static auto* kept = new KeptFiles<std::vector<StoredCert>>(32);
    return *kept;
}

std::optional<std::vector<StoredCert>> readStoreFolderKept(const std::string& folder) {
    const std::string path = folder + "/certs.bin";
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) {
        keptStoreFiles().forget(path);
        return std::vector<StoredCert>{};   // no file: an empty store
    }
    if (auto kept = keptStoreFiles().find(path, now)) return *kept;
    UniqueFd file = openFd(path, O_RDONLY);
    struct stat identity {};
    std::string bytes;
    // The identity is taken before the read: a write during the read changes it, and the next opening reads again.
    if (!file || ::fstat(*file, &identity) != 0 || !readRest(*file, bytes)) return std::nullopt;
    auto certs = decodeStoreFile(bytes);
    // A damaged file isn't kept, so the next opening reads it again. The caller gets its own
    // vector, apart from the shared one.
    if (certs)
        keptStoreFiles().keep(path, std::move(file), identity, std::make_shared<const std::vector<StoredCert>>(*certs));
    return certs;
}

}  // namespace platform::crypt
