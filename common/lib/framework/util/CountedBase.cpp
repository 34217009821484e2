/*
 * Runs the two counts behind strong and weak pointers. A strong reference raises both counts and
 * gives both back. When the strong count reaches zero the pointee is disposed of, and when the
 * weak count does, the block itself is destroyed. The holders keep these steps paired.
 */
#include "common/lib/framework/util/CountedBase.h"

#include "common/lib/framework/util/FrameworkExceptions.h"

namespace Korvath::Util {

void CountedBase::increment_strong() {
    int32_t strong = strong_.load(std::memory_order_acquire);
    for (;;) {
        if (strong == 0 && weak_.load(std::memory_order_acquire) != 0)
            throwStaleWeakPointer(u"CountedBase::increment_strong", 116, kSmartPtrImplSourceFile);
        // A failed exchange reloads strong and the zero test runs again, so an object disposed of
        // meanwhile is not revived.
        if (strong_.compare_exchange_weak(strong, strong + 1, std::memory_order_acq_rel)) break;
    }
    weak_.fetch_add(1, std::memory_order_relaxed);
}

void CountedBase::release_strong() {
    // Dispose before destroy: the pointee's destructor may still use weak references to itself.
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) dispose();
    // This reference's weak share is held until dispose returns, so the block outlasts the
    // pointee's destructor.
    release_weak();
}

void CountedBase::release_weak() {
    if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
}

NullCount* NullCount::instance() {
    // Never freed; made under thread-safe static initialisation.
    static NullCount* const shared = new NullCount;
    return shared;
}

// The null counter's initial counts belong to no holder, so its strong count stays above zero and
// taking a null reference does not throw.
CountHolder::CountHolder() : counter_(NullCount::instance()) { counter_->increment_strong(); }

CountHolder::CountHolder(const CountHolder& other) : counter_(other.counter_) { counter_->increment_strong(); }

CountHolder& CountHolder::operator=(const CountHolder& other) {
    // Taking the new reference first covers self-assignment, and if it throws, this holder is
    // unchanged.
    other.counter_->increment_strong();
    CountedBase* old = counter_;
    counter_ = other.counter_;
    // Released last because it may run a destructor, by which time this holder already has its new
    // counter.
    old->release_strong();
    return *this;
}

void CountHolder::swap(CountHolder& other) noexcept {
    CountedBase* tmp = counter_;
    counter_ = other.counter_;
    other.counter_ = tmp;
}

WeakCountHolder::WeakCountHolder() : WeakCountHolder(NullCount::instance()) {}

WeakCountHolder& WeakCountHolder::operator=(const WeakCountHolder& other) {
    // Unlike the strong case there is no staleness check, so a weak holder may refer to a disposed
    // object.
    other.counter_->increment_weak();
    CountedBase* old = counter_;
    counter_ = other.counter_;
    old->release_weak();
    return *this;
}

void throwStaleWeakPointer(const char16_t* function, int line, const char16_t* file) {
    throw StaleWeakPointerException(function, line, file);
}

void throwNullPointerDereference(const char16_t* function, int line) {
    throw NullPointerDereferenceException(function, line, kSmartPtrSourceFile);
}

void throwNonUniquePointer(const char16_t* function) { throw NonUniquePointerException(function, kSmartPtrSourceFile); }

}  // namespace Korvath::Util
