/*
 * Keeps an event's state in the first byte of a file, so processes that open the same name see one
 * another's set and reset. create and open both find the file through pathFor. The object that
 * made the file carries the owner flag and unlinks it on close; a move hands that duty on.
 */
#include "platform/session/NamedEvent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/base/CodePage.h"
#include "platform/base/Paths.h"

namespace platform {

// Works on UTF-8 bytes. Encoding '/' keeps the name inside the events folder, and encoding '%'
// keeps different names apart: "a/b" becomes "a%2Fb", while "a%2Fb" becomes "a%252Fb".
std::string NamedEvent::pathFor(const std::u16string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string utf8 = wideToUtf8(name).value_or(std::string());
    std::string file;
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '@' || c == '.' || c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 0xF];
        }
    }
    return platformRoot() + "/events/" + file;
}

std::optional<NamedEvent> NamedEvent::create(const std::u16string& name) {
    if (name.empty()) return std::nullopt;
    std::string path = pathFor(name);
    if (!makeDirectories(path.substr(0, path.find_last_of('/')))) return std::nullopt;
    // O_EXCL tells making the file from finding it: of several callers racing, one makes it and
    // becomes the owner, and the others get EEXIST.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool created = fd >= 0;
    if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    NamedEvent event(fd, path, created);
    // An event that already existed keeps its state.
    if (created) event.reset();
    return event;
}

std::optional<NamedEvent> NamedEvent::open(const std::u16string& name) {
    if (name.empty()) return std::nullopt;
    std::string path = pathFor(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return NamedEvent(fd, path, false);
}

NamedEvent::NamedEvent(NamedEvent&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), owner_(o.owner_) {
    // With both fields cleared, the destructor of the moved-from object neither closes nor
    // unlinks.
    o.fd_ = -1;
    o.owner_ = false;
}

NamedEvent& NamedEvent::operator=(NamedEvent&& o) noexcept {
    if (this != &o) {
        // Lets go of the event held so far, which also removes its file if this object owned it.
        close();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        owner_ = o.owner_;
        o.fd_ = -1;
        o.owner_ = false;
    }
    return *this;
}

NamedEvent::~NamedEvent() { close(); }

void NamedEvent::close() {
    if (fd_ >= 0) ::close(fd_);
    if (owner_) ::unlink(path_.c_str());
    fd_ = -1;
    owner_ = false;
}

bool NamedEvent::set() { return fd_ >= 0 && ::pwrite(fd_, "1", 1, 0) == 1; }
bool NamedEvent::reset() { return fd_ >= 0 && ::pwrite(fd_, "0", 1, 0) == 1; }

bool NamedEvent::isSignalled() const {
    char state = 0;
    // An empty file reads as zero bytes and so counts as not signalled.
    return fd_ >= 0 && ::pread(fd_, &state, 1, 0) == 1 && state == '1';
}

}  // namespace platform
