#pragma once
// Counter blocks of SmartPtr and WeakPtr. Weak counts every reference (strong ones included), so the block
// outlives the object while weak references remain. Counts are atomic: framework objects are shared
// between the update scheduler and the main thread.
#include <atomic>
#include <cstdint>

namespace Korvath::Util {

class CountedBase {
public:
    CountedBase() = default;
    CountedBase(const CountedBase&) = delete;
    CountedBase& operator=(const CountedBase&) = delete;
    virtual ~CountedBase() = default;
    virtual void dispose() {}                  // delete the pointee
    virtual void destroy() { delete this; }    // delete this block
    virtual void release() {}                  // forget the pointee without deleting it

    // Takes a strong reference; a disposed object (strong 0 while weak references remain) is not revived:
    // StaleWeakPointerException.
    void increment_strong();
    void increment_weak() { weak_.fetch_add(1, std::memory_order_relaxed); }
    void release_strong();
    void release_weak();
    int32_t strong_count() const { return strong_.load(std::memory_order_acquire); }
    int32_t weak_count() const { return weak_.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> strong_{1};
    std::atomic<int32_t> weak_{1};
};

// The one counter of every null pointer; never disposed or freed.
class NullCount final : public CountedBase {
public:
    static NullCount* instance();
    void dispose() override {}
    void destroy() override {}
    void release() override {}
};

template <typename T>
struct checked_deleter {
    void operator()(T* p) const {
        static_assert(sizeof(T) > 0, "deleting an incomplete type");
        delete p;
    }
};

template <typename T>
struct array_deleter {
    void operator()(T* p) const { delete[] p; }
};

template <typename T, typename Deleter = checked_deleter<T>>
class CountedBaseImpl final : public CountedBase {
public:
    explicit CountedBaseImpl(T* p) : pointee_(p) {}
    void dispose() override {
        T* p = pointee_;
        pointee_ = nullptr;
        if (p) Deleter()(p);
    }
    void release() override { pointee_ = nullptr; }

private:
    T* pointee_;
};

// The counter part of a SmartPtr: one strong reference.
class CountHolder {
public:
    CountHolder();
    explicit CountHolder(CountedBase* adopted) : counter_(adopted) {}  // takes over a fresh block's reference
    CountHolder(const CountHolder& other);
    CountHolder& operator=(const CountHolder& other);
    ~CountHolder() { counter_->release_strong(); }
    void swap(CountHolder& other) noexcept;
    int use_count() const { return counter_->strong_count(); }
    CountedBase* counter() const { return counter_; }

private:
    CountedBase* counter_;
};

// The counter part of a WeakPtr: one weak reference.
class WeakCountHolder {
public:
    WeakCountHolder();
    explicit WeakCountHolder(CountedBase* counter) : counter_(counter) { counter_->increment_weak(); }
    WeakCountHolder(const WeakCountHolder& other) : WeakCountHolder(other.counter_) {}
    WeakCountHolder& operator=(const WeakCountHolder& other);
    ~WeakCountHolder() { counter_->release_weak(); }
    CountedBase* counter() const { return counter_; }

private:
    CountedBase* counter_;
};

[[noreturn]] void throwStaleWeakPointer(const char16_t* function, int line, const char16_t* file);
[[noreturn]] void throwNullPointerDereference(const char16_t* function, int line);
[[noreturn]] void throwNonUniquePointer(const char16_t* function);

}  // namespace Korvath::Util
