#pragma once
// The one clock of the update procedure and the scheduler: wall time for issue times and expiries, steady
// time for budgets and waits, and the wait itself, so that tests let days pass at once.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Server {

class IUpdateClock {
public:
    virtual ~IUpdateClock() = default;
    virtual int64_t wallNow() = 0;     // 100 ns units since 1970
    virtual int64_t steadyNow() = 0;   // 100 ns units, steady
    // Waits on `cv` (with `lock` held) until woken or `steadyDeadline`; true once the deadline is reached.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t steadyDeadline) = 0;
};

class SystemUpdateClock : public IUpdateClock {
public:
    int64_t wallNow() override;
    int64_t steadyNow() override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t steadyDeadline) override;
};

}  // namespace Server
