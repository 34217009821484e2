/*
 * Implements a copy-on-write string: Strings share a counted StringRepr, and a String gets one of
 * its own before it writes. The writing methods keep one order: refuse a frozen representation,
 * grow if needed, call access(), which unshares and invalidates the cached forms, and only then
 * store characters, terminator and length. Capacity and length inside the representation count the
 * terminator, while the n passed to the public methods does not.
 */
#include "common/lib/util/String.h"

#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "common/lib/util/Conversion.h"
#include "common/lib/util/Exception.h"
#include "common/lib/util/StringInternal.h"
#include "platform/base/TaskMemory.h"

namespace Meridane::Util {

namespace detail {

StringRepr* emptyRepr() noexcept {
    // Holds a reference of its own, so no String ever writes it in place or frees it.
    static char16_t terminator[1] = {0};
    // Local statics are initialised once even when threads race, so all callers get the same
    // representation.
    static StringRepr* const empty = [] {
        static StringRepr repr;
        repr.characters = terminator;
        return &repr;
    }();
    return empty;
}

// Returns an empty text whose count of 1 belongs to the caller. Capacity includes the terminator,
// so values below 1 become 1.
StringRepr* newRepr(int64_t capacity) {
    if (capacity < 1) capacity = 1;
    if (capacity > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    auto* chars = static_cast<char16_t*>(taskAlloc(static_cast<size_t>(capacity) * sizeof(char16_t)));
    StringRepr* repr;
    try {
        repr = new StringRepr;
    } catch (...) {
        platform::CoTaskMemFree(chars);
        throw;
    }
    chars[0] = 0;
    repr->characters = chars;
    repr->capacity = static_cast<int32_t>(capacity);
    repr->length = 1;
    return repr;
}

int32_t releaseRepr(StringRepr* repr) noexcept {
    // Acquire-release ordering makes other threads' last uses of the representation happen before
    // the thread that reaches zero frees it.
    const int32_t left = repr->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        repr->free_out_buffer();
        platform::CoTaskMemFree(repr->characters);
        platform::CoTaskMemFree(repr->ansiForm);
        platform::SysFreeString(repr->bstr);
        platform::CoTaskMemFree(repr->utf8Form);
        delete repr;
    }
    return left;
}

void* taskAlloc(size_t bytes) {
    void* p = platform::CoTaskMemAlloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void* taskRealloc(void* block, size_t bytes) {
    // On failure the old block stays allocated and with its owner, so reserve leaves the text
    // intact when this throws.
    void* p = platform::CoTaskMemRealloc(block, bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void throwOutOfRange() { throw OutOfRangeException(u"String::check_range", 2211, kStringSource); }

void throwFrozen(bool writing) {
    if (writing) throw StringFrozen(u"StringRepr::access", 670, kStringSource);
    throw StringFrozen(u"StringRepr::const_access", 682, kStringSource);
}

// Doubles until need fits: capacity 32 and need 100 give 64, then 128. The 64-bit arithmetic lets
// a doubling beyond the int32_t range be clamped instead of overflowing.
int32_t grownCapacity(int32_t capacity, int64_t need) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (need > kMax) throw std::bad_alloc();
    int64_t grown = capacity < 1 ? 1 : capacity;
    while (grown < need) grown *= 2;
    return static_cast<int32_t>(grown > kMax ? kMax : grown);
}

}  // namespace detail

using namespace detail;

namespace {

// True when [text, text + n) overlaps the representation's characters.
bool overlaps(const StringRepr* repr, const char16_t* text, int n) {
    if (n <= 0 || !text) return false;
    // std::less gives an order for pointers into different blocks, which a plain < does not
    // guarantee.
    std::less<const char16_t*> before;
    const char16_t* begin = repr->characters;
    const char16_t* end = begin + repr->capacity;
    return before(text, end) && before(begin, text + n);
}

}  // namespace

const char16_t* StringRepr::const_access() const {
    if (frozen()) throwFrozen(false);
    return characters;
}

void StringRepr::invalidate_forms() {
    if (ansiForm) ansiForm[4] = 0;
    if (utf8Form) utf8Form[4] = 0;
    bstrValid = 0;
}

void StringRepr::free_out_buffer() {
    // A BSTR has its own allocator and must go back through SysFreeString. Resetting lentKind
    // below is what ends the frozen state.
    if (lentKind == LENT_BSTR) {
        platform::SysFreeString(lentBstr);
    } else {
        platform::CoTaskMemFree(lentBuffer);
    }
    lentBstr = nullptr;
    lentBuffer = nullptr;
    lentSize = 0;
    lentKind = LENT_NOTHING;
}

String::String() noexcept : repr_(emptyRepr()) { repr_->count.fetch_add(1, std::memory_order_relaxed); }

String::String(const char* ansiText) : repr_(newRepr(32)) {
    // The destructor does not run for a constructor that throws, so the representation is released
    // by hand here and in the constructors below.
    try {
        assign(ansiText, ansiText ? static_cast<int>(std::strlen(ansiText)) : 0);
    } catch (...) {
        releaseRepr(repr_);
        throw;
    }
}

String::String(const char16_t* text) : repr_(newRepr(32)) {
    int n = 0;
    if (text)
        while (text[n]) ++n;
    try {
        assign(text, n);
    } catch (...) {
        releaseRepr(repr_);
        throw;
    }
}

String::String(const char* ansiText, int n) : repr_(newRepr(n)) {
    try {
        assign(ansiText, n);
    } catch (...) {
        releaseRepr(repr_);
        throw;
    }
}

// A negative n gets a one-unit buffer and is then refused by assign.
String::String(const char16_t* text, int n) : repr_(newRepr(static_cast<int64_t>(n) + 1)) {
    try {
        assign(text, n);
    } catch (...) {
        releaseRepr(repr_);
        throw;
    }
}

String::String(const String& other) noexcept : repr_(other.repr_) {
    repr_->count.fetch_add(1, std::memory_order_relaxed);
}

String::String(String&& other) noexcept : repr_(other.repr_) {
    // The source receives the shared empty representation, which needs no new buffer and leaves it
    // usable.
    other.repr_ = emptyRepr();
    other.repr_->count.fetch_add(1, std::memory_order_relaxed);
}

String& String::operator=(const String& other) noexcept {
    replace_repr(other.repr_, true);
    return *this;
}

String& String::operator=(String&& other) noexcept {
    // Without this test a self-move would end with an empty String.
    if (this != &other) {
        StringRepr* old = repr_;
        repr_ = other.repr_;
        other.repr_ = emptyRepr();
        other.repr_->count.fetch_add(1, std::memory_order_relaxed);
        releaseRepr(old);
    }
    return *this;
}

String::~String() { releaseRepr(repr_); }

int String::replace_repr(StringRepr* other, bool addReference) {
    // The new reference is taken before the old one is released, so assigning a String to itself
    // cannot free its representation.
    if (addReference) other->count.fetch_add(1, std::memory_order_relaxed);
    StringRepr* old = repr_;
    repr_ = other;
    return releaseRepr(old);
}

void String::check_writable() const {
    if (repr_->frozen()) throwFrozen(true);
}

void String::unshare() {
    if (repr_->count.load(std::memory_order_acquire) == 1) return;
    StringRepr* copy = newRepr(repr_->capacity);
    std::memcpy(copy->characters, repr_->characters, static_cast<size_t>(repr_->length) * sizeof(char16_t));
    copy->length = repr_->length;
    // newRepr already counted this String, so no further reference is added.
    replace_repr(copy, false);
}

char16_t* String::access() {
    // The frozen test comes first, and unsharing comes before invalidation so that other owners
    // keep their cached forms. The caller must write within the capacity and update length itself.
    check_writable();
    unshare();
    repr_->invalidate_forms();
    return repr_->characters;
}

void String::adopt_characters(char16_t* buffer, int32_t capacity, int32_t length) {
    // The buffer is ours from here on, whatever happens.
    if (repr_->count.load(std::memory_order_acquire) != 1) {
        StringRepr* fresh;
        try {
            fresh = new StringRepr;
        } catch (...) {
            platform::CoTaskMemFree(buffer);
            throw;
        }
        fresh->characters = buffer;
        fresh->capacity = capacity;
        fresh->length = length;
        // Other owners keep the old representation and its text; only this String moves to the new
        // one.
        replace_repr(fresh, false);
        return;
    }
    platform::CoTaskMemFree(repr_->characters);
    repr_->characters = buffer;
    repr_->capacity = capacity;
    repr_->length = length;
    repr_->invalidate_forms();
}

// Can also shrink: with capacity 32, length 20 and n of 9, need is 10, the buffer becomes 10 units
// and the text is cut to 9 characters. Callers that only want more room therefore test the
// capacity first.
void String::reserve(int n) {
    if (n < 0) throwOutOfRange();
    check_writable();
    unshare();
    StringRepr* r = repr_;
    const int64_t need = static_cast<int64_t>(n) + 1;
    if (need == r->capacity) return;
    if (need > r->capacity) {
        const int32_t grown = grownCapacity(r->capacity, need);
        r->characters = static_cast<char16_t*>(
            taskRealloc(r->characters, static_cast<size_t>(grown) * sizeof(char16_t)));
        r->capacity = grown;
    } else {
        r->characters = static_cast<char16_t*>(
            taskRealloc(r->characters, static_cast<size_t>(need) * sizeof(char16_t)));
        r->capacity = static_cast<int32_t>(need);
        if (r->length > need) {
            r->characters[need - 1] = 0;
            r->length = static_cast<int32_t>(need);
        }
    }
    r->invalidate_forms();
}

void String::assign(const char16_t* text, int n) {
    if (n < 0) throwOutOfRange();
    if (overlaps(repr_, text, n)) {
        // Growing or unsharing may move the characters the text lies in.
        const std::u16string copy(text, static_cast<size_t>(n));
        assign(copy.data(), n);
        return;
    }
    check_writable();
    if (repr_->capacity < static_cast<int64_t>(n) + 1) reserve(n);
    char16_t* chars = access();
    if (n > 0) std::memcpy(chars, text, static_cast<size_t>(n) * sizeof(char16_t));
    chars[n] = 0;
    repr_->length = n + 1;
}

void String::assign(const char* ansiText, int n) {
    if (n < 0) throwOutOfRange();
    if (n == 0) {
        // access() may replace repr_, so length is set afterwards on the current one. A null
        // ansiText does no harm here, as it is not read.
        access()[0] = 0;
        repr_->length = 1;
        return;
    }
    // Widened into a temporary first, so the source is fully read before this String changes.
    std::u16string wide(static_cast<size_t>(n), u'\0');
    ansi_to_wide(ansiText, n, wide.data());
    assign(wide.data(), n);
}

void String::append(const char16_t* text, int n) {
    if (n < 0) throwOutOfRange();
    if (overlaps(repr_, text, n)) {
        const std::u16string copy(text, static_cast<size_t>(n));
        append(copy.data(), n);
        return;
    }
    check_writable();
    // Appending 2 units to "abc", whose stored length is 4, gives a total of 5 and needs 6 units;
    // the copy starts at index 3, over the old terminator.
    const int64_t total = static_cast<int64_t>(repr_->length) - 1 + n;
    // total + 1 has to fit int32_t, because the stored length counts the terminator.
    if (total >= npos) throw std::bad_alloc();
    if (repr_->capacity < total + 1) reserve(static_cast<int>(total));
    char16_t* chars = access();
    const int32_t at = repr_->length - 1;
    if (n > 0) std::memcpy(chars + at, text, static_cast<size_t>(n) * sizeof(char16_t));
    chars[at + n] = 0;
    repr_->length += n;
}

void String::append(char16_t c) { append(&c, 1); }

void String::append(const String& other) {
    const String keep(other);   // other may be this String
    append(keep.c_str(), keep.length());
}

void String::resize(int n) {
    if (n < 0) throwOutOfRange();
    check_writable();
    if (repr_->capacity - 1 < n) reserve(n);
    char16_t* chars = access();
    const int32_t old = repr_->length - 1;
    // Added units are zero. A smaller n only moves the terminator and, unlike reserve, keeps the
    // capacity.
    for (int32_t i = old; i < n; ++i) chars[i] = 0;
    chars[n] = 0;
    repr_->length = n + 1;
}

String operator+(const String& a, const String& b) {
    // The copy shares the representation of a, and append unshares before it writes, so a keeps
    // its text.
    String result(a);
    result.append(b);
    return result;
}

bool operator==(const String& a, const String& b) {
    if (a.repr() == b.repr()) {
        (void)a.c_str();   // a frozen String still refuses to be read
        return true;
    }
    // Compares by stored length, so zero units inside the text count.
    return a.view() == b.view();
}

}  // namespace Meridane::Util
