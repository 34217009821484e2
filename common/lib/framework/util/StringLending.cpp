// Lending a raw buffer to an outside writer, and taking the written text back.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/String.h"
#include "common/lib/framework/util/StringRepr.h"
#include "common/lib/framework/util/Utf8.h"
#include "platform/base/TaskMemory.h"

namespace Korvath::Util {

namespace {

// The allocation is recorded in the representation, which holds it until free_out_buffer(). A
// request for zero bytes still allocates one, so the caller gets a real pointer, while lentSize
// stays 0 and commit() takes no text from it. The zero fill makes a buffer nobody wrote to commit
// as empty text.
void* lend(StringRepr* r, LentKind kind, size_t bytes) {
    void* p = platform::CoTaskMemAlloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes ? bytes : 1);
    r->lentBuffer = p;
    r->lentKind = kind;
    r->lentSize = static_cast<int32_t>(bytes);
    return p;
}

// Units before the terminator, never past the end of the lent buffer.
template <typename Unit>
int boundedLength(const Unit* p, int capacity) {
    int n = 0;
    while (n < capacity && p[n] != 0) ++n;
    return n;
}

// With npos the text ends at its terminator. An explicit count may run past zero units but is held
// to the buffer: for a capacity of 8, 10 gives 8 and -1 gives 0.
int takeCount(int requested, int terminated, int capacity) {
    if (requested == npos) return terminated;
    return std::clamp(requested, 0, capacity);
}

}  // namespace

void String::free_out_buffer() {
    platform::CoTaskMemFree(repr_->lentBuffer);
    repr_->lentBuffer = nullptr;
    repr_->lentKind = LentNothing;
    repr_->lentSize = 0;
}

char* String::out_buffer_ansi(int n, bool keepText) {
    // Keeping the text writes a terminator at n - 1: a buffer below one byte cannot hold it.
    if (n < 0 || (keepText && n < 1))
        throw OutOfRangeException(u"String::out_buffer_ansi", 0, kStringSourceFile);
    // A zero request while an ANSI buffer is lent returns that same buffer with its contents; any
    // other call drops it uncommitted and lends a new one.
    if (repr_->lentKind == LentAnsi && n == 0 && !keepText) return static_cast<char*>(repr_->lentBuffer);
    if (repr_->lentKind != LentNothing) free_out_buffer();
    std::string kept;
    // The text is copied aside because the cached ANSI form lasts only until the String changes.
    // With n = 4 and "Hello", min(5, 3) keeps "Hel" and the terminator goes to p[3].
    if (keepText) {
        int len = 0;
        const char* current = ansi(&len);
        kept.assign(current, static_cast<size_t>(std::min(len, n - 1)));
    }
    // The lent state lives in the representation, so unsharing comes first to keep it out of other
    // Strings.
    unshare();
    auto* p = static_cast<char*>(lend(repr_, LentAnsi, static_cast<size_t>(n)));
    if (keepText) {
        std::memcpy(p, kept.data(), kept.size());
        p[kept.size()] = 0;
    }
    return p;
}

char16_t* String::out_buffer_wide(int n) {
    if (n < 0) throw OutOfRangeException(u"String::out_buffer_wide", 0, kStringSourceFile);
    if (repr_->lentKind == LentWide) return static_cast<char16_t*>(repr_->lentBuffer);
    if (repr_->lentKind != LentNothing) free_out_buffer();
    unshare();
    return static_cast<char16_t*>(lend(repr_, LentWide, static_cast<size_t>(n) * sizeof(char16_t)));
}

char* String::out_buffer_utf8(int n) {
    if (n < 0) throw OutOfRangeException(u"String::out_buffer_utf8", 0, kStringSourceFile);
    if (repr_->lentKind == LentUtf8) return static_cast<char*>(repr_->lentBuffer);
    if (repr_->lentKind != LentNothing) free_out_buffer();
    unshare();
    return static_cast<char*>(lend(repr_, LentUtf8, static_cast<size_t>(n)));
}

int String::commit(int n) {
    StringRepr* r = repr_;
    if (r->lentKind == LentNothing) return r->count.load();
    // Build the new text before touching the lent buffer, so that a failed conversion leaves it lent.
    String taken;
    switch (r->lentKind) {
        case LentWide: {
            const auto* p = static_cast<const char16_t*>(r->lentBuffer);
            // lentSize counts bytes, so 20 bytes give 10 units; a buffer filled to its last unit
            // needs no terminator.
            const int capacity = r->lentSize / static_cast<int>(sizeof(char16_t));
            taken = String(p, takeCount(n, boundedLength(p, capacity), capacity));
            break;
        }
        case LentAnsi: {
            const auto* p = static_cast<const char*>(r->lentBuffer);
            taken = String(p, takeCount(n, boundedLength(p, r->lentSize), r->lentSize));
            break;
        }
        case LentUtf8: {
            const auto* p = static_cast<const uint8_t*>(r->lentBuffer);
            taken = utf8_to_string(p, takeCount(n, boundedLength(p, r->lentSize), r->lentSize));
            break;
        }
        default:
            break;
    }
    free_out_buffer();
    StringRepr* old = repr_;
    repr_ = taken.repr_;
    // This reference is for this String; taken still holds its own and drops it on return.
    repr_->count.fetch_add(1);
    // The caller gets the number of references left on the old representation, which is destroyed
    // at 0.
    const int left = old->count.fetch_sub(1) - 1;
    if (left == 0) old->destroy();
    return left;
}

}  // namespace Korvath::Util
