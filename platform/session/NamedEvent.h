#pragma once
// Named manual-reset events shared between processes of this machine, in place of the named kernel
// events. An event is a one-byte state file under platformRoot()/events ("1" signalled); its name is
// kept as written, with characters outside [A-Za-z0-9@._-] percent-encoded in the file name.
#include <optional>
#include <string>

namespace platform {

class NamedEvent {
public:
    // Creates the event (initially not signalled) or opens it when it exists. The creator removes the
    // file when it lets go of the event.
    static std::optional<NamedEvent> create(const std::u16string& name);
    // Opens an existing event only (OpenEvent); nullopt when none has that name.
    static std::optional<NamedEvent> open(const std::u16string& name);
    static std::string pathFor(const std::u16string& name);

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool set();
    bool reset();
    // WaitForSingleObject with timeout 0.
    bool isSignalled() const;

private:
    NamedEvent(int fd, std::string path, bool owner) : fd_(fd), path_(std::move(path)), owner_(owner) {}
    void close();
    int fd_ = -1;
    std::string path_;
    bool owner_ = false;
};

}  // namespace platform
