#pragma once
// Named kernel objects of the user's session for a conversation with a helper process: a file mapping,
// auto-reset events, and starting the helper. Names are per user; an object that another user owns,
// or that anyone else may open, is refused with ERROR_ACCESS_DENIED rather than used.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace platform::shm {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD STILL_ACTIVE = 259;

// The system name of a per-user object ("/meridane-<uid>-<name>"); names hold [A-Za-z0-9._-] only.
std::string objectName(const std::string& name);

// A mapped view, unmapped when it goes.
class MappedView {
public:
    MappedView(void* base, size_t size) : base_(static_cast<uint8_t*>(base)), size_(size) {}
    ~MappedView();
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    uint8_t* data() const { return base_; }
    size_t size() const { return size_; }

private:
    uint8_t* base_;
    size_t size_;
};

class FileMapping {
public:
    // Creates the mapping of `size` bytes or opens the existing one (grown to `size` when smaller).
    // Null with *error set when it cannot be made or is not the caller's own.
    static std::unique_ptr<FileMapping> create(const std::string& name, size_t size, DWORD* error);
    // The creator's form: whatever the name held before (a crashed run's object, with its bytes) is
    // unlinked and a new, zeroed object is made exclusively.
    static std::unique_ptr<FileMapping> createNew(const std::string& name, size_t size, DWORD* error);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    // A read-write view of the whole mapping; null with *error on failure, also when the object
    // has shrunk below the size (its pages past the end would fault on first touch).
    void* mapView(DWORD* error);
    std::unique_ptr<MappedView> view(DWORD* error);
    void unmapView(void* base);
    // Copies through the descriptor, never through a mapping: an object that another process cut
    // down meanwhile gives false with *error (ERROR_INVALID_HANDLE), not a fault. `offset + n` must
    // lie within the size.
    bool read(size_t offset, void* into, size_t n, DWORD* error) const;
    bool write(size_t offset, const void* from, size_t n, DWORD* error);
    // Zeroes `n` bytes from the start (at most the size) so that nothing written there outlives its use.
    bool zero(size_t n);
    // Whether the object still holds the size it was made with.
    bool intact() const;
    size_t size() const { return size_; }
    // Removes the name (the creator's clean-up; open views stay valid).
    void unlinkName();

private:
    static std::unique_ptr<FileMapping> open(const std::string& name, size_t size, bool fresh, DWORD* error);
    FileMapping(int fd, std::string name, size_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
    int fd_;
    std::string name_;
    size_t size_;
};

class Event {
public:
    // Auto-reset, initially not signalled when created; an existing event of the name is opened.
    // The event lives in a shared object of its own, checked on the descriptor that was opened.
    static std::unique_ptr<Event> create(const std::string& name, DWORD* error);
    // The creator's form: a leftover of the name (a half-made event of a crashed run) is unlinked and
    // a new event is made exclusively.
    static std::unique_ptr<Event> createNew(const std::string& name, DWORD* error);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    // Signals; a second set before a wait leaves it signalled once.
    bool set();
    // WAIT_OBJECT_0 (and the event is reset), WAIT_TIMEOUT or WAIT_FAILED. The time-out runs on the
    // monotonic clock: setting the wall clock neither cuts a wait short nor stretches it.
    DWORD wait(DWORD milliseconds);
    void unlinkName();

private:
    static std::unique_ptr<Event> open(const std::string& name, bool fresh, DWORD* error);
    explicit Event(void* block, std::string name) : block_(block), name_(std::move(name)) {}
    void* block_;
    std::string name_;
};

// Starts the program, which must be named by an absolute path (ERROR_INVALID_PARAMETER otherwise),
// with the arguments; no descriptor beyond 0-2 is inherited. False with *error on failure.
bool startProcess(const std::string& program, const std::vector<std::string>& args, pid_t* pid, DWORD* error);
// STILL_ACTIVE while it runs; then its exit code (128 + signal when killed). Reaps the child.
DWORD processExitCode(pid_t pid);

// A started child that is reaped exactly once: after its exit code was read the pid (which the
// system may give to another child) is never waited on again. Stopped when it goes.
class ChildProcess {
public:
    static std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& args,
                                               DWORD* error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    // STILL_ACTIVE while it runs, then its exit code, the same on every later call.
    DWORD exitCode();
    // SIGTERM, a bounded wait, then SIGKILL; reaped in any case.
    void stop();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    bool reaped_ = false;
    DWORD code_ = STILL_ACTIVE;
};

}  // namespace platform::shm
