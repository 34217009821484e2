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

class FileMapping {
public:
    // Creates the mapping of `size` bytes or opens the existing one (grown to `size` when smaller).
    // Null with *error set when it cannot be made or is not the caller's own.
    static std::unique_ptr<FileMapping> create(const std::string& name, size_t size, DWORD* error);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    // A read-write view of the whole mapping; null with *error on failure.
    void* mapView(DWORD* error);
    void unmapView(void* base);
    size_t size() const { return size_; }
    // Removes the name (the creator's clean-up; open views stay valid).
    void unlinkName();

private:
    FileMapping(int fd, std::string name, size_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
    int fd_;
    std::string name_;
    size_t size_;
};

class Event {
public:
    // Auto-reset, initially not signalled when created; an existing event of the name is opened.
    static std::unique_ptr<Event> create(const std::string& name, DWORD* error);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    // Signals; a second set before a wait leaves it signalled once.
    bool set();
    // WAIT_OBJECT_0 (and the event is reset), WAIT_TIMEOUT or WAIT_FAILED.
    DWORD wait(DWORD milliseconds);
    void unlinkName();

private:
    explicit Event(void* sem, std::string name) : sem_(sem), name_(std::move(name)) {}
    void* sem_;
    std::string name_;
};

// Starts the program, which must be named by an absolute path (ERROR_INVALID_PARAMETER otherwise),
// with the arguments; no handles are inherited. False with *error on failure.
bool startProcess(const std::string& program, const std::vector<std::string>& args, pid_t* pid, DWORD* error);
// STILL_ACTIVE while it runs; then its exit code (128 + signal when killed). Reaps the child.
DWORD processExitCode(pid_t pid);

}  // namespace platform::shm
