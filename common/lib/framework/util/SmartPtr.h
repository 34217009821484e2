#pragma once
// Intrusive-counter smart pointers of the framework. A SmartPtr owns its object through a counter block
// made when the raw pointer is first wrapped; a WeakPtr keeps only the block. Null pointers of every type
// share one counter.
#include <new>

#include "common/lib/framework/util/CountedBase.h"

namespace Korvath::Util {

template <typename T>
class WeakPtr;

template <typename T>
class SmartPtr {
public:
    SmartPtr() : pointee_(nullptr) {}

    // Wraps a new object; when the counter block cannot be made the object is deleted and bad_alloc thrown.
    template <typename U>
    explicit SmartPtr(U* raw) : pointee_(raw), holder_(makeCounter(raw)) {}

    SmartPtr(const SmartPtr& other) = default;
    template <typename U>
    SmartPtr(const SmartPtr<U>& other) : pointee_(other.get()), holder_(other.holder_) {}  // NOLINT: up-cast

    // From a weak reference: the object must still live (StaleWeakPointerException otherwise).
    template <typename U>
    explicit SmartPtr(const WeakPtr<U>& weak);

    SmartPtr& operator=(const SmartPtr& other) {
        holder_ = other.holder_;  // increments the new counter before releasing the old one
        pointee_ = other.pointee_;
        return *this;
    }
    template <typename U>
    SmartPtr& operator=(const SmartPtr<U>& other) {
        holder_ = other.holder_;
        pointee_ = other.get();
        return *this;
    }

    T* get() const { return pointee_; }
    T* checked_get() const {
        if (!pointee_) throwNullPointerDereference(u"SmartPtr::checked_get", 386);
        return pointee_;
    }
    T* operator->() const { return checked_get(); }
    T& operator*() const { return *checked_get(); }
    bool is_null() const { return pointee_ == nullptr; }
    explicit operator bool() const { return pointee_ != nullptr; }
    int use_count() const { return holder_.use_count(); }
    CountedBase* counter() const { return holder_.counter(); }

    // Same object: the same counter.
    template <typename U>
    bool same_object(const SmartPtr<U>& other) const {
        return counter() == other.counter();
    }

    void reset() { *this = SmartPtr(); }

    // Gives up the object without deleting it; only the sole owner may.
    void nuke_pointer() {
        if (!pointee_) return;
        if (holder_.use_count() != 1) throwNonUniquePointer(u"SmartPtr::nuke_pointer");
        holder_.counter()->release();
        pointee_ = nullptr;
    }

    // The object as a U, sharing the counter; a null pointer when it is not one.
    template <typename U>
    static SmartPtr dynamic_from(const SmartPtr<U>& other) {
        T* cast = dynamic_cast<T*>(other.get());
        if (!cast) return SmartPtr();
        SmartPtr result;
        result.holder_ = other.holder_;
        result.pointee_ = cast;
        return result;
    }

private:
    template <typename U>
    friend class SmartPtr;
    template <typename U>
    friend class WeakPtr;

    template <typename U>
    static CountHolder makeCounter(U* raw) {
        if (!raw) return CountHolder();
        try {
            return CountHolder(new CountedBaseImpl<U>(raw));
        } catch (...) {
            checked_deleter<U>()(raw);
            throw;
        }
    }

    T* pointee_;
    CountHolder holder_;
};

template <typename T>
class WeakPtr {
public:
    WeakPtr() : pointee_(nullptr) {}
    template <typename U>
    WeakPtr(const SmartPtr<U>& strong) : pointee_(strong.get()), holder_(strong.counter()) {}  // NOLINT
    WeakPtr(const WeakPtr& other) = default;
    template <typename U>
    WeakPtr(const WeakPtr<U>& other) : pointee_(other.pointee_), holder_(other.holder_) {}  // NOLINT
    WeakPtr& operator=(const WeakPtr& other) {
        holder_ = other.holder_;
        pointee_ = other.pointee_;
        return *this;
    }

    // The object is gone: StaleWeakPointerException.
    void validity_check() const {
        if (holder_.counter()->strong_count() == 0)
            throwStaleWeakPointer(u"WeakPtr::validity_check", 679, u"common\\lib\\framework\\util\\include\\smartptr");
    }
    T* checked_get() const {
        validity_check();
        if (!pointee_) throwNullPointerDereference(u"WeakPtr::checked_get", 591);
        return pointee_;
    }
    T* operator->() const { return checked_get(); }

    SmartPtr<T> lock() const { return SmartPtr<T>(*this); }
    bool is_null() const { return pointee_ == nullptr; }
    bool expired() const { return holder_.counter()->strong_count() == 0; }
    CountedBase* counter() const { return holder_.counter(); }

private:
    template <typename U>
    friend class WeakPtr;
    template <typename U>
    friend class SmartPtr;

    T* pointee_;
    WeakCountHolder holder_;
};

template <typename T>
template <typename U>
SmartPtr<T>::SmartPtr(const WeakPtr<U>& weak) : pointee_(nullptr) {
    weak.validity_check();
    CountedBase* counter = weak.holder_.counter();
    counter->increment_strong();  // refuses to revive a disposed object
    CountHolder taken(counter);
    holder_.swap(taken);
    pointee_ = weak.pointee_;
}

}  // namespace Korvath::Util
