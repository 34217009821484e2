#pragma once
// Work run on a thread of its own, and a re-entrant lock. The thread holds a strong reference to its work
// until run() returns, so the work may outlive every other holder; nothing thrown by the work leaves the
// thread. Threads are not joined: they end by themselves.
#include <functional>
#include <memory>
#include <mutex>

#include "common/lib/framework/util/SmartPtr.h"

namespace Korvath::Thread {

class IRunnable {
public:
    virtual ~IRunnable() = default;
    virtual void run() = 0;
};

class Thread {
public:
    // Starts `entry(argument)` on a new thread; false when no thread could be made.
    using Launcher = std::function<bool(void (*entry)(void*), void* argument)>;

    Thread() = default;
    explicit Thread(const Util::SmartPtr<IRunnable>& work) { start(work); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Returns at once; ThreadResourceException when the thread cannot be made (the work's count is then
    // what it was).
    void start(const Util::SmartPtr<IRunnable>& work);
    void start(const Util::SmartPtr<IRunnable>& work, const Launcher& launcher);
    bool started() const { return started_; }

private:
    bool started_ = false;
};

class Mutex {
public:
    Mutex();   // ThreadResourceException when the lock cannot be made
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();

private:
    std::unique_ptr<std::recursive_mutex> section_;
};

// Leaves the lock at the end of its scope when it holds it.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : mutex_(mutex) {
        mutex_.lock();
        locked_ = true;
    }
    ~ScopedLock() {
        if (locked_) mutex_.unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    void unlock() {
        if (locked_) mutex_.unlock();
        locked_ = false;
    }
    bool locked() const { return locked_; }

private:
    Mutex& mutex_;
    bool locked_ = false;
};

}  // namespace Korvath::Thread
