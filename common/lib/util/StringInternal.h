#pragma once
// Shared by the String's source files; not part of the library's interface.
#include <cstddef>
#include <cstdint>

#include "common/lib/util/String.h"

namespace Meridane::Util::detail {

inline constexpr const char16_t* kStringSource = u"common\\lib\\util\\src\\string";

StringRepr* emptyRepr() noexcept;
// A fresh representation holding the empty text in a buffer of `capacity` units (at least 1).
StringRepr* newRepr(int64_t capacity);
// Count -1; frees everything at 0. Returns the count left.
int32_t releaseRepr(StringRepr* repr) noexcept;

void* taskAlloc(size_t bytes);                 // throws std::bad_alloc
void* taskRealloc(void* block, size_t bytes);  // throws std::bad_alloc, the old block stays valid

[[noreturn]] void throwOutOfRange();
[[noreturn]] void throwFrozen(bool writing);

// Capacity that `reserve` grows to from `capacity` so that `need` units fit.
int32_t grownCapacity(int32_t capacity, int64_t need);

}  // namespace Meridane::Util::detail
