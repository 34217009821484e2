#include "platform/shm/Shm.h"

#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>

extern char** environ;

namespace platform::shm {

namespace {
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// Ours alone: owned by this user and closed to everyone else.
bool ownedByMe(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

DWORD fromErrno(int e) { return e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : static_cast<DWORD>(0x80070000u | static_cast<DWORD>(e)); }
}  // namespace

std::string objectName(const std::string& name) { return "/meridane-" + std::to_string(::geteuid()) + "-" + name; }

std::unique_ptr<FileMapping> FileMapping::create(const std::string& name, size_t size, DWORD* error) {
    if (!validName(name) || size == 0) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::string sys = objectName(name);
    const int fd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = fromErrno(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !ownedByMe(st)) {
        ::close(fd);
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        *error = fromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileMapping>(new FileMapping(fd, sys, size));
}

FileMapping::~FileMapping() { ::close(fd_); }

void* FileMapping::mapView(DWORD* error) {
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

void FileMapping::unlinkName() { ::shm_unlink(name_.c_str()); }

std::unique_ptr<Event> Event::create(const std::string& name, DWORD* error) {
    if (!validName(name)) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::string sys = objectName(name);
    sem_t* s = ::sem_open(sys.c_str(), O_CREAT, 0600, 0);
    if (s == SEM_FAILED) {
        *error = fromErrno(errno);
        return nullptr;
    }
    // Named semaphores live in /dev/shm as "sem.<name>" without the slash.
    struct stat st {};
    if (::stat(("/dev/shm/sem." + sys.substr(1)).c_str(), &st) != 0 || !ownedByMe(st)) {
        ::sem_close(s);
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return std::unique_ptr<Event>(new Event(s, sys));
}

Event::~Event() { ::sem_close(static_cast<sem_t*>(sem_)); }

bool Event::set() {
    sem_t* s = static_cast<sem_t*>(sem_);
    int value = 0;
    if (::sem_getvalue(s, &value) != 0) return false;
    return value > 0 || ::sem_post(s) == 0;
}

DWORD Event::wait(DWORD milliseconds) {
    sem_t* s = static_cast<sem_t*>(sem_);
    timespec until {};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (::sem_timedwait(s, &until) == 0) {
            // Auto-reset: one wait consumes the signal, extra posts included.
            while (::sem_trywait(s) == 0) {
            }
            return WAIT_OBJECT_0;
        }
        if (errno == EINTR) continue;
        return errno == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
    }
}

void Event::unlinkName() { ::sem_unlink(name_.c_str()); }

bool startProcess(const std::string& program, const std::vector<std::string>& args, pid_t* pid, DWORD* error) {
    if (program.empty() || program[0] != '/') {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        *error = rc == ENOENT ? ERROR_FILE_NOT_FOUND : fromErrno(rc);
        return false;
    }
    return true;
}

DWORD processExitCode(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return STILL_ACTIVE;
    if (r != pid) return WAIT_FAILED;
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    return 128u + static_cast<DWORD>(WTERMSIG(status));
}

}  // namespace platform::shm
