// Framework threads and locks. Threads are not joined, so each test waits for what the work reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "common/lib/framework/util/Thread.h"
#include "common/lib/framework/util/ThreadExceptions.h"

namespace {

using namespace Korvath::Thread;
using Korvath::Util::SmartPtr;

// What the work did, in order, shared with the test.
class Journal {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until `event` is recorded (bounded, so a broken thread cannot hang the test).
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class Work : public IRunnable {
public:
    Work(Journal& journal, bool fail) : journal_(journal), fail_(fail) {}
    ~Work() override { journal_.add("destroyed"); }
    void run() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // outlives the owner's reference
        journal_.add("ran");
        if (fail_) throw std::runtime_error("work failed");
    }

private:
    Journal& journal_;
    bool fail_;
};

TEST(KorvathThread, WorkThatThrowsEndsOnlyItsThread) {
    Journal journal;
    {
        Thread thread(SmartPtr<IRunnable>(new Work(journal, true)));
        EXPECT_TRUE(thread.started());
    }
    ASSERT_TRUE(journal.waitFor("destroyed"));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"ran", "destroyed"}));
}

TEST(KorvathThread, OwnerDroppingItsReferenceAtOnceDoesNotEndTheWork) {
    Journal journal;
    {
        SmartPtr<IRunnable> work(new Work(journal, false));
        Thread thread;
        thread.start(work);
    }  // the only outside reference goes here, while run() still sleeps
    ASSERT_TRUE(journal.waitFor("destroyed"));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"ran", "destroyed"}));
}

TEST(KorvathThread, NullWorkIsSwallowedOnTheThread) {
    Journal journal;
    bool launched = false;
    Thread thread;
    thread.start(SmartPtr<IRunnable>(), [&](void (*entry)(void*), void* argument) {
        entry(argument);  // run in place: the checked access throws inside the procedure
        launched = true;
        return true;
    });
    EXPECT_TRUE(launched);
}

TEST(KorvathThread, FailedCreationLeavesTheCountAsItWas) {
    Journal journal;
    SmartPtr<IRunnable> work(new Work(journal, false));
    Thread thread;
    try {
        thread.start(work, [](void (*)(void*), void*) { return false; });
        FAIL() << "no exception";
    } catch (const ThreadResourceException& e) {
        EXPECT_EQ(std::u16string(e.reason().text.c_str()), u"the operating system does not have enough resources available.");
    }
    EXPECT_TRUE(thread.started());
    EXPECT_EQ(work.use_count(), 1);
    EXPECT_TRUE(journal.events().empty());
}

TEST(KorvathMutex, IsReentrantAndScoped) {
    Mutex mutex;
    {
        ScopedLock outer(mutex);
        ScopedLock inner(mutex);
        EXPECT_TRUE(inner.locked());
        inner.unlock();
        EXPECT_FALSE(inner.locked());
    }
    std::thread other([&mutex] { ScopedLock lock(mutex); });
    other.join();  // would hang if the scope had left the lock held
}

}  // namespace
