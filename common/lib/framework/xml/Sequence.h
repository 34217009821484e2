#pragma once
// Reference-counted sequences and forward iterators through which node and attribute lists are handed
// out, with the one implementation of each that the document model makes: a sequence over its own
// std::vector and an iterator over a position in it.
#include <cstdint>
#include <utility>
#include <vector>

#include "common/lib/framework/util/SmartPtr.h"

namespace Korvath::Util {

template <typename T>
class ForwardIterator {
public:
    // An independent iterator at the same position; the caller owns it.
    virtual ForwardIterator* clone() const = 0;
    virtual bool equals(const ForwardIterator& other) const = 0;
    virtual T& current() = 0;
    virtual void increment() = 0;
    virtual ~ForwardIterator() = default;
};

template <typename T>
class MinimalSequence {
public:
    virtual SmartPtr<ForwardIterator<T>> begin() = 0;
    virtual SmartPtr<ForwardIterator<T>> end() = 0;
    virtual void append(const T& element) = 0;
    virtual void clear() = 0;
    virtual int32_t size() = 0;
    virtual ~MinimalSequence() = default;
};

// Iterator value handle: a copy moves independently (it clones the iterator). An iterator does not keep
// its sequence alive and does not check its bounds.
template <typename T>
class forward_iter {
public:
    template <typename Position>
    class implementation final : public ForwardIterator<T> {
    public:
        explicit implementation(Position position) : position_(position) {}
        ForwardIterator<T>* clone() const override { return new implementation(position_); }
        bool equals(const ForwardIterator<T>& other) const override {
            const auto* o = dynamic_cast<const implementation*>(&other);
            return o && o->position_ == position_;
        }
        T& current() override { return *position_; }
        void increment() override { ++position_; }

    private:
        Position position_;
    };

    explicit forward_iter(SmartPtr<ForwardIterator<T>> iterator) : iterator_(std::move(iterator)) {}
    forward_iter(const forward_iter& other) : iterator_(other.iterator_.checked_get()->clone()) {}
    forward_iter& operator=(const forward_iter& other) {
        if (this != &other) iterator_ = SmartPtr<ForwardIterator<T>>(other.iterator_.checked_get()->clone());
        return *this;
    }

    T& operator*() const { return iterator_.checked_get()->current(); }
    T* operator->() const { return &iterator_.checked_get()->current(); }
    forward_iter& operator++() {
        iterator_.checked_get()->increment();
        return *this;
    }
    bool operator==(const forward_iter& other) const {
        return iterator_.checked_get()->equals(*other.iterator_.checked_get());
    }
    bool operator!=(const forward_iter& other) const { return !(*this == other); }

private:
    SmartPtr<ForwardIterator<T>> iterator_;
};

// Sequence value handle over a SmartPtr<MinimalSequence<T>>; begin and end through an empty one throw
// NullPointerDereferenceException.
template <typename T>
class sequence {
public:
    template <typename Container>
    class cloning_implementation final : public MinimalSequence<T> {
    public:
        explicit cloning_implementation(const Container& items) : items_(items) {}
        SmartPtr<ForwardIterator<T>> begin() override {
            return SmartPtr<ForwardIterator<T>>(
                new typename forward_iter<T>::template implementation<typename Container::iterator>(items_.begin()));
        }
        SmartPtr<ForwardIterator<T>> end() override {
            return SmartPtr<ForwardIterator<T>>(
                new typename forward_iter<T>::template implementation<typename Container::iterator>(items_.end()));
        }
        void append(const T& element) override { items_.push_back(element); }
        void clear() override { items_.clear(); }
        int32_t size() override { return static_cast<int32_t>(items_.size()); }

    private:
        Container items_;
    };

    // A new sequence holding a copy of the vector; the caller is its only owner.
    static SmartPtr<MinimalSequence<T>> copyOf(const std::vector<T>& items) {
        return SmartPtr<MinimalSequence<T>>(new cloning_implementation<std::vector<T>>(items));
    }

    explicit sequence(SmartPtr<MinimalSequence<T>> impl) : impl_(std::move(impl)) {}
    forward_iter<T> begin() const { return forward_iter<T>(impl_.checked_get()->begin()); }
    forward_iter<T> end() const { return forward_iter<T>(impl_.checked_get()->end()); }
    int32_t size() const { return impl_.checked_get()->size(); }
    const SmartPtr<MinimalSequence<T>>& get() const { return impl_; }

    // The elements from first to last, read the way the model reads every sequence argument.
    std::vector<T> elements() const {
        std::vector<T> out;
        SmartPtr<ForwardIterator<T>> it = impl_.checked_get()->begin();
        SmartPtr<ForwardIterator<T>> last = impl_.checked_get()->end();
        for (; !it->equals(*last); it->increment()) out.push_back(it->current());
        return out;
    }

private:
    SmartPtr<MinimalSequence<T>> impl_;
};

}  // namespace Korvath::Util
