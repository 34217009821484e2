/*
 * Gives the processes of one user named shared memory, auto-reset events kept in such memory, and
 * child processes. openOwnObject opens and checks the object for both FileMapping and Event, which
 * each offer an open-or-create way and a fresh one. FileMapping can map the object or copy to and
 * from it with pread and pwrite; the copying reports a shrunken object as an error. ChildProcess
 * builds on startProcess and processExitCode and remembers the exit code once the child has been
 * reaped.
 */
#include "platform/shm/Shm.h"

#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

extern char** environ;

namespace platform::shm {

namespace {
bool validName(const std::string& name) {
    // Even with the prefix from objectName, at most 21 characters for a ten-digit uid, 200
    // characters stay below Linux's limit of 255 for a file name.
    if (name.empty() || name.size() > 200) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// Ours alone: owned by this user and closed to everyone else.
bool ownedByMe(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// Other errors keep their number in the low bits: ENOMEM (12) becomes 0x8007000C.
DWORD fromErrno(int e) { return e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : static_cast<DWORD>(0x80070000u | static_cast<DWORD>(e)); }

// Moves `n` bytes between `p` and the object of `size` bytes at `offset`, `step` (a pread or a pwrite) at a
// time, until all are moved.
template <class Byte, class Step>
bool moveAll(size_t size, size_t offset, Byte* p, size_t n, DWORD* error, Step step) {
    // Compared by subtraction because offset + n could wrap round. With size 100 and offset 90, n
    // may be at most 10; the first test keeps size - offset from going below zero.
    if (offset > size || n > size - offset) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    while (n > 0) {
        const ssize_t moved = step(p, n, static_cast<off_t>(offset));
        // Interrupted before a byte was moved, so the same call is simply repeated.
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) {
            // The object ends early: another process cut it down.
            *error = moved == 0 ? ERROR_INVALID_HANDLE : fromErrno(errno);
            return false;
        }
        // A short transfer is no error: pointer, offset and count advance together and the loop
        // asks for the rest.
        p += moved;
        offset += static_cast<size_t>(moved);
        n -= static_cast<size_t>(moved);
    }
    return true;
}

// Opens (or creates) the object and checks what was opened, not the name: owner, mode and that it
// holds at least `size` bytes (grown when smaller). `fresh`: the name is unlinked first and the object
// made exclusively, so nothing a former holder of the name left is ever used. -1 with *error on failure.
int openOwnObject(const std::string& sys, size_t size, bool fresh, DWORD* error) {
    // The result is ignored, as the name may not exist. If another process makes it again before
    // the next line, O_EXCL fails the open instead of joining that object.
    if (fresh) ::shm_unlink(sys.c_str());
    const int fd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (fresh ? O_EXCL : 0), 0600);
    if (fd < 0) {
        *error = fromErrno(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !ownedByMe(st) || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    // Grows but does not shrink: a larger object keeps its size. The bytes ftruncate adds are
    // zero.
    if (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        *error = fromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool holds(int fd, size_t size) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= size;
}

// An event in shared memory: the first opener initialises the semaphore, later ones wait until it is.
struct EventBlock {
    // A new object is all zero bytes and so starts at 0 without anyone writing it.
    std::atomic<uint32_t> state;   // 0 new, 1 being set up, 2 ready
    sem_t sem;
};
constexpr uint32_t kReady = 2;
}  // namespace

// The uid keeps the objects of different users apart: uid 1000 and "cfg" give
// "/meridane-1000-cfg".
std::string objectName(const std::string& name) { return "/meridane-" + std::to_string(::geteuid()) + "-" + name; }

std::unique_ptr<FileMapping> FileMapping::open(const std::string& name, size_t size, bool fresh, DWORD* error) {
    // A size of zero is refused because mmap cannot map an empty range.
    if (!validName(name) || size == 0) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::string sys = objectName(name);
    const int fd = openOwnObject(sys, size, fresh, error);
    if (fd < 0) return nullptr;
    return std::unique_ptr<FileMapping>(new FileMapping(fd, sys, size));
}

std::unique_ptr<FileMapping> FileMapping::create(const std::string& name, size_t size, DWORD* error) {
    return open(name, size, false, error);
}

std::unique_ptr<FileMapping> FileMapping::createNew(const std::string& name, size_t size, DWORD* error) {
    return open(name, size, true, error);
}

// Views already mapped stay usable after this, since a mapping does not need its descriptor. The
// name also stays until unlinkName.
FileMapping::~FileMapping() { ::close(fd_); }

MappedView::~MappedView() {
    if (base_) ::munmap(base_, size_);
}

// The MappedView takes over the mapping and unmaps it when destroyed. A pointer straight from
// mapView has no such owner and must be given to unmapView.
std::unique_ptr<MappedView> FileMapping::view(DWORD* error) {
    void* p = mapView(error);
    return p ? std::make_unique<MappedView>(p, size_) : nullptr;
}

// Touching a mapped page that lies wholly beyond the object's end raises SIGBUS, so the size is
// checked before mapping.
void* FileMapping::mapView(DWORD* error) {
    // Another process of this user may have cut the object down since it was opened.
    if (!holds(fd_, size_)) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        *error = fromErrno(errno);
        return nullptr;
    }
    return p;
}

void FileMapping::unmapView(void* base) {
    if (base) ::munmap(base, size_);
}

bool FileMapping::intact() const { return holds(fd_, size_); }

// pread carries its own offset, so calls do not disturb one another through a shared file
// position.
bool FileMapping::read(size_t offset, void* into, size_t n, DWORD* error) const {
    return moveAll(size_, offset, static_cast<uint8_t*>(into), n, error,
                   [fd = fd_](uint8_t* p, size_t k, off_t at) { return ::pread(fd, p, k, at); });
}

bool FileMapping::write(size_t offset, const void* from, size_t n, DWORD* error) {
    return moveAll(size_, offset, static_cast<const uint8_t*>(from), n, error,
                   [fd = fd_](const uint8_t* p, size_t k, off_t at) { return ::pwrite(fd, p, k, at); });
}

// Clears the first n bytes, or the whole object if n is larger, in blocks: n = 100000 gives writes
// of 65536 and 34464 bytes. write stands before "&& ok", so the later blocks are still tried after
// one fails, and the result stays false.
bool FileMapping::zero(size_t n) {
    static const uint8_t zeros[65536] = {};
    DWORD error = 0;
    bool ok = true;
    for (size_t at = 0, end = n < size_ ? n : size_; at < end; at += sizeof zeros)
        ok = write(at, zeros, end - at < sizeof zeros ? end - at : sizeof zeros, &error) && ok;
    return ok;
}

// Takes away the name alone. Open descriptors and mappings keep the object alive, while the next
// open by this name makes a new one.
void FileMapping::unlinkName() { ::shm_unlink(name_.c_str()); }

std::unique_ptr<Event> Event::create(const std::string& name, DWORD* error) { return open(name, false, error); }

std::unique_ptr<Event> Event::createNew(const std::string& name, DWORD* error) { return open(name, true, error); }

std::unique_ptr<Event> Event::open(const std::string& name, bool fresh, DWORD* error) {
    if (!validName(name)) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::string sys = objectName(name);
    const int fd = openOwnObject(sys, sizeof(EventBlock), fresh, error);
    if (fd < 0) return nullptr;
    void* p = holds(fd, sizeof(EventBlock))
                  ? ::mmap(nullptr, sizeof(EventBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    auto* block = static_cast<EventBlock*>(p);
    uint32_t expected = 0;
    // One opener moves the state from 0 to 1 and sets up the semaphore; the others find 1 or 2 and
    // take the waiting branch.
    if (block->state.compare_exchange_strong(expected, 1)) {
        // The 1 shares the semaphore between processes, and the 0 makes the event start
        // unsignalled.
        if (::sem_init(&block->sem, 1, 0) != 0) {
            *error = fromErrno(errno);
            ::munmap(p, sizeof(EventBlock));
            return nullptr;
        }
        // Stored after sem_init has returned, so whoever reads kReady finds a usable semaphore.
        block->state.store(kReady);
    } else {
        // Another opener is setting it up; a block that never gets ready is not an event of ours.
        for (int i = 0; i < 1000 && block->state.load() != kReady; ++i) ::usleep(1000);
        if (block->state.load() != kReady) {
            ::munmap(p, sizeof(EventBlock));
            *error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
    }
    return std::unique_ptr<Event>(new Event(p, sys));
}

// Unmaps this process's view; the semaphore lives on in the shared object for the others that have
// it open.
Event::~Event() { ::munmap(block_, sizeof(EventBlock)); }

bool Event::set() {
    sem_t* s = &static_cast<EventBlock*>(block_)->sem;
    int value = 0;
    if (::sem_getvalue(s, &value) != 0) return false;
    // An event already signalled is not posted again. Two callers that both read 0 may still raise
    // the count to 2, which wait drains.
    return value > 0 || ::sem_post(s) == 0;
}

DWORD Event::wait(DWORD milliseconds) {
    sem_t* s = &static_cast<EventBlock*>(block_)->sem;
    // sem_clockwait takes a point in time, so the deadline is worked out once and an interrupted
    // wait resumes without becoming longer. The monotonic clock keeps changes of the system time
    // out of it.
    timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second. Waiting 1500 ms from 0.7 s past a second gives
    // 1200000000 ns, which becomes one more second and 200000000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (::sem_clockwait(s, CLOCK_MONOTONIC, &until) == 0) {
            // Auto-reset: one wait consumes the signal, extra posts included.
            while (::sem_trywait(s) == 0) {
            }
            return WAIT_OBJECT_0;
        }
        if (errno == EINTR) continue;
        return errno == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
    }
}

void Event::unlinkName() { ::shm_unlink(name_.c_str()); }

bool startProcess(const std::string& program, const std::vector<std::string>& args, pid_t* pid, DWORD* error) {
    // The program is not searched for in PATH, so a full path is required.
    if (program.empty() || program[0] != '/') {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    // Borrows the strings of program and args, which outlive the call, and must end in a null
    // pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    int rc = ::posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        *error = fromErrno(rc);
        return false;
    }
    // Only 0-2 go over: whatever else this process has open (sockets, key files) stays here. A child
    // that would inherit them is not started.
    rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // posix_spawn returns its error instead of setting errno, so rc holds the failure of whichever
    // step went wrong.
    if (rc == 0) rc = ::posix_spawn(pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = rc == ENOENT ? ERROR_FILE_NOT_FOUND : fromErrno(rc);
        return false;
    }
    return true;
}

// Polls without blocking. Once the child has ended, this call also reaps it, so a second call for
// the same pid normally gives WAIT_FAILED. Death by signal gives 128 plus its number: SIGTERM (15)
// gives 143.
DWORD processExitCode(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return STILL_ACTIVE;
    if (r != pid) return WAIT_FAILED;
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    return 128u + static_cast<DWORD>(WTERMSIG(status));
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                  DWORD* error) {
    pid_t pid = 0;
    if (!startProcess(program, args, &pid, error)) return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

// May block for about two seconds or longer while the child is being stopped.
ChildProcess::~ChildProcess() { stop(); }

DWORD ChildProcess::exitCode() {
    if (reaped_) return code_;
    const DWORD code = processExitCode(pid_);
    // Any answer but STILL_ACTIVE is final, WAIT_FAILED included. From then on pid_ is left alone,
    // as the system may give the number to another process.
    if (code != STILL_ACTIVE) {
        reaped_ = true;
        code_ = code;
    }
    return code;
}

// Asks with SIGTERM, then polls 200 times at 10 ms, about two seconds, before using SIGKILL.
// Returning as soon as the child is reaped keeps the signals from reaching a reused pid.
void ChildProcess::stop() {
    if (exitCode() != STILL_ACTIVE) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (exitCode() != STILL_ACTIVE) return;
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait may block; it reaps the child, which would otherwise
    // remain as a zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    code_ = 128u + SIGKILL;
}

}  // namespace platform::shm
