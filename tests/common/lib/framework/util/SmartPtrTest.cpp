// SmartPtr and WeakPtr: lifecycle, stale weak references, nuke_pointer, conversions and shared use
// across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/SelfReferencingClass.h"
#include "common/lib/framework/util/SmartPtr.h"

namespace {

using Korvath::Util::NonUniquePointerException;
using Korvath::Util::NullPointerDereferenceException;
using Korvath::Util::SmartPtr;
using Korvath::Util::StaleWeakPointerException;
using Korvath::Util::WeakPtr;

// The virtual destructor makes the type polymorphic, which a dynamic cast needs, and lets deletion
// through a base pointer reach the derived destructor.
struct Base {
    virtual ~Base() = default;
};

// Counts its destructions in a counter owned by the test.
struct Tracked : Base {
    explicit Tracked(std::atomic<int>& deaths) : deaths(deaths) {}
    ~Tracked() override { ++deaths; }
    // Atomic because the last owner may go away on another thread. It is a reference, so the
    // counter must outlive the object.
    std::atomic<int>& deaths;
};

// A sibling of Tracked, used for a cast that must fail and for a null pointer of another type.
struct Other : Base {};

std::u16string text(const Korvath::Util::String& s) { return s.c_str(); }

TEST(KorvathSmartPtr, DroppingTheLastOwnerDeletesAndLeavesWeakReferencesStale) {
    std::atomic<int> deaths{0};
    // The owner itself sits on the heap, so that resetting the unique_ptr runs the SmartPtr
    // destructor at a chosen moment.
    auto strong = std::make_unique<SmartPtr<Tracked>>(new Tracked(deaths));
    WeakPtr<Tracked> weak(*strong);
    EXPECT_EQ(strong->use_count(), 1);
    // One weak reference exists, yet the count is 2, because the strong owners together hold one.
    // This keeps the counter alive until the last weak reference has gone.
    EXPECT_EQ(strong->counter()->weak_count(), 2);
    strong.reset();
    // The object dies with its last strong owner, although the weak reference and the counter live
    // on.
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(weak.expired());
    try {
        weak.validity_check();
        FAIL() << "no exception";
    } catch (const StaleWeakPointerException& e) {
        EXPECT_EQ(text(e.function()), u"WeakPtr::validity_check");
        EXPECT_EQ(e.line(), 679);
        EXPECT_EQ(text(e.description()), u"Stale weak pointer dereferenced");
    }
}

TEST(KorvathSmartPtr, ATombstoneIsNotRevived) {
    std::atomic<int> deaths{0};
    auto strong = std::make_unique<SmartPtr<Tracked>>(new Tracked(deaths));
    WeakPtr<Tracked> weak(*strong);
    strong.reset();
    try {
        // Goes straight to the counter to show that a strong count of zero cannot be raised again,
        // whichever caller tries.
        weak.counter()->increment_strong();
        FAIL() << "no exception";
    } catch (const StaleWeakPointerException& e) {
        EXPECT_EQ(text(e.function()), u"CountedBase::increment_strong");
        EXPECT_EQ(e.line(), 116);
        EXPECT_EQ(text(e.file()), u"common\\lib\\framework\\util\\src\\smartptr");
    }
    // Braces are needed: with parentheses the statement would declare a new variable called weak.
    // The failed attempt leaves the count at 0, so the object is not deleted twice.
    EXPECT_THROW(SmartPtr<Tracked>{weak}, StaleWeakPointerException);
    EXPECT_EQ(weak.counter()->strong_count(), 0);
    EXPECT_EQ(deaths, 1);
}

TEST(KorvathSmartPtr, WeakReferenceToALiveObjectLocks) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> strong(new Tracked(deaths));
    const WeakPtr<Tracked> weak(strong);
    // Locking adds a strong owner on the same counter, which raises the count from 1 to 2.
    SmartPtr<Tracked> again = weak.lock();
    EXPECT_TRUE(again.same_object(strong));
    EXPECT_EQ(strong.use_count(), 2);
    EXPECT_EQ(weak.checked_get(), strong.get());
}

TEST(KorvathSmartPtr, NullPointersShareOneCounterAndThrowOnAccess) {
    SmartPtr<Tracked> a;
    SmartPtr<Other> b;
    // Null pointers of unrelated types have the same counter address, so a counter address does
    // not identify an object.
    EXPECT_EQ(a.counter(), b.counter());
    try {
        a.checked_get();
        FAIL() << "no exception";
    } catch (const NullPointerDereferenceException& e) {
        EXPECT_EQ(text(e.function()), u"SmartPtr::checked_get");
        EXPECT_EQ(e.line(), 386);
        EXPECT_EQ(text(e.file()), u"common\\lib\\framework\\util\\include\\smartptr");
    }
    EXPECT_THROW(a->deaths.load(), NullPointerDereferenceException);
    const WeakPtr<Tracked> weak;
    // An empty weak pointer is not a stale one: the validity check passes and locking gives null.
    // Asking for the object still throws, as a null dereference and not as a stale reference.
    EXPECT_NO_THROW(weak.validity_check());
    EXPECT_TRUE(weak.lock().is_null());
    try {
        weak.checked_get();
        FAIL() << "no exception";
    } catch (const NullPointerDereferenceException& e) {
        EXPECT_EQ(e.line(), 591);
    }
}

TEST(KorvathSmartPtr, NukePointerNeedsTheSoleOwner) {
    std::atomic<int> deaths{0};
    // The raw pointer is kept because nuke_pointer gives the object up without deleting it, which
    // leaves the deletion to the test.
    auto* raw = new Tracked(deaths);
    SmartPtr<Tracked> first(raw);
    {
        // The inner scope adds a second owner for the refused call. When it closes, first is the
        // sole owner again and the same call succeeds.
        SmartPtr<Tracked> second(first);
        try {
            first.nuke_pointer();
            FAIL() << "no exception";
        } catch (const NonUniquePointerException& e) {
            EXPECT_EQ(text(e.function()), u"SmartPtr::nuke_pointer");
            EXPECT_EQ(e.line(), 446);
            EXPECT_EQ(text(e.description()), u"Attempt to destroy a non-unique pointer. ");
        }
    }
    first.nuke_pointer();
    EXPECT_TRUE(first.is_null());
    first.reset();
    EXPECT_EQ(deaths, 0);  // given up, not deleted
    delete raw;
    SmartPtr<Tracked> none;
    // A null pointer is accepted, since there is no object to give up.
    EXPECT_NO_THROW(none.nuke_pointer());
}

TEST(KorvathSmartPtr, SelfAssignmentKeepsTheObject) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> p(new Tracked(deaths));
    SmartPtr<Tracked>& alias = p;
    // If assignment released the old object before taking the new one, the count would fall from 1
    // to 0 and delete the very object being assigned.
    p = alias;
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(p.use_count(), 1);
}

TEST(KorvathSmartPtr, ConvertsToBaseAndBackSharingTheCounter) {
    std::atomic<int> deaths{0};
    // The temporary has gone by the next line, so a count of 1 shows that the conversion left no
    // extra owner behind.
    SmartPtr<Base> base = SmartPtr<Tracked>(new Tracked(deaths));
    EXPECT_EQ(base.use_count(), 1);
    SmartPtr<Tracked> derived = SmartPtr<Tracked>::dynamic_from(base);
    EXPECT_TRUE(derived.same_object(base));
    EXPECT_EQ(base.use_count(), 2);
    // A failed cast gives null and adds no owner. That is why two resets are enough to delete the
    // object below.
    EXPECT_TRUE(SmartPtr<Other>::dynamic_from(base).is_null());
    base.reset();
    derived.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(KorvathSmartPtr, CountsStayExactWhenCopiedOnManyThreads) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> shared(new Tracked(deaths));
    const WeakPtr<Tracked> weak(shared);
    std::vector<std::thread> threads;
    // Eight threads make 20000 rounds, 160000 in total, and each round takes and drops two strong
    // owners and one weak reference. A single lost update would show in the final counts.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, &weak] {
            for (int i = 0; i < 20000; ++i) {
                SmartPtr<Tracked> copy(shared);
                SmartPtr<Tracked> locked = weak.lock();
                WeakPtr<Tracked> weakCopy(copy);
            }
        });
    }
    // The threads use shared and weak by reference, so they must finish before the counts are read
    // and the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(shared.counter()->weak_count(), 2);
    shared.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(KorvathSmartPtr, LastReleaseRacingWithWeakLocksDeletesOnce) {
    // Repeated because the outcome depends on timing: the release may fall before, during or after
    // the locks.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> deaths{0};
        auto owner = std::make_unique<SmartPtr<Tracked>>(new Tracked(deaths));
        const WeakPtr<Tracked> weak(*owner);
        std::thread locker([&weak] {
            for (int i = 0; i < 50; ++i) {
                try {
                    // Either this gains an owner while the object lives or it throws. The
                    // exception must be caught here, as one leaving the thread function would end
                    // the program.
                    SmartPtr<Tracked> p(weak);
                } catch (const StaleWeakPointerException&) {
                    return;
                }
            }
        });
        owner.reset();
        // The last owner may be the one inside the thread, so the deletion is certain to have
        // happened after the join and not before.
        locker.join();
        EXPECT_EQ(deaths, 1);
    }
}

struct Service : Korvath::Util::SelfReferencingClass<Service> {
    int value = 7;
};

TEST(KorvathSelfReferencingClass, HandsOutReferencesToItself) {
    // The object is made through create, which returns the first owner; self then hands out
    // further owners on the same counter.
    SmartPtr<Service> service = Service::create();
    SmartPtr<Service> self = service->self();
    EXPECT_TRUE(self.same_object(service));
    EXPECT_EQ(service.use_count(), 2);
    self.reset();
    const WeakPtr<Service> weak = service->weak_self();
    // The object's knowledge of itself does not count as an owner, otherwise this reset would not
    // delete it.
    service.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
