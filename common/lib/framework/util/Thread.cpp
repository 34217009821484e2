#include "common/lib/framework/util/Thread.h"

#include <new>
#include <system_error>
#include <thread>

#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/util/ThreadExceptions.h"

namespace Korvath::Thread {

namespace {

using WorkRef = Util::SmartPtr<IRunnable>;

void threadProcedure(void* argument) {
    // The block's reference is adopted as it stands: the count is not touched on hand-over.
    std::unique_ptr<WorkRef> work(static_cast<WorkRef*>(argument));
    try {
        Util::installStructuredExceptionTranslator();
        (*work)->run();  // checked access: a null work throws and is swallowed below
        work.reset();    // the last reference may destroy the work on this thread
    } catch (...) {
        // Nothing the work raises leaves the thread.
    }
    try {
        work.reset();
    } catch (...) {
    }
}

bool launchDetached(void (*entry)(void*), void* argument) {
    try {
        std::thread(entry, argument).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

void Thread::start(const WorkRef& work) { start(work, launchDetached); }

void Thread::start(const WorkRef& work, const Launcher& launcher) {
    started_ = true;
    // The reference for the new thread is taken here, before the thread exists.
    auto block = std::make_unique<WorkRef>(work);
    if (!launcher(&threadProcedure, block.get())) throw ThreadResourceException();  // block drops its reference
    block.release();  // now owned by the new thread
}

Mutex::Mutex() {
    try {
        section_ = std::make_unique<std::recursive_mutex>();
    } catch (...) {
        throw ThreadResourceException();
    }
}

Mutex::~Mutex() = default;

void Mutex::lock() {
    try {
        section_->lock();
    } catch (const std::system_error&) {
        throw ThreadResourceException();
    }
}

void Mutex::unlock() { section_->unlock(); }

}  // namespace Korvath::Thread
