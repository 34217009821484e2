#pragma once
// Base of objects that hand out strong references to themselves (iterators, services): the object keeps a
// weak reference to itself, bound by the factory that wraps it in its first SmartPtr.
#include <utility>

#include "common/lib/framework/util/SmartPtr.h"

namespace Korvath::Util {

struct NoInterface {};

template <typename T, typename I = NoInterface>
class SelfReferencingClass : public I {
public:
    // A strong reference to this object (StaleWeakPointerException once it is being destroyed).
    SmartPtr<T> self() const { return SmartPtr<T>(self_); }
    const WeakPtr<T>& weak_self() const { return self_; }

    template <typename... Args>
    static SmartPtr<T> create(Args&&... args) {
        SmartPtr<T> object(new T(std::forward<Args>(args)...));
        bind(object);
        return object;
    }

    // Binds the self reference of an object already wrapped in its first SmartPtr.
    static void bind(const SmartPtr<T>& object) {
        static_cast<SelfReferencingClass*>(object.get())->self_ = WeakPtr<T>(object);
    }

protected:
    SelfReferencingClass() = default;
    SelfReferencingClass(const SelfReferencingClass&) : I() {}  // a copy is a new object: not bound yet
    SelfReferencingClass& operator=(const SelfReferencingClass&) { return *this; }

private:
    WeakPtr<T> self_;
};

}  // namespace Korvath::Util
