#pragma once
// COM task memory and BSTR. A BSTR points at its first character; a 32-bit byte length precedes it
// and a zero character follows it.
#include <cstddef>
#include "platform/base/Types.h"

namespace platform {
void* CoTaskMemAlloc(size_t bytes);
void* CoTaskMemRealloc(void* p, size_t bytes);
void CoTaskMemFree(void* p);

BSTR SysAllocString(const char16_t* text);                       // null in, null out
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);   // text may be null: zero-filled
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);       // characters; 0 for null
uint32_t SysStringByteLen(BSTR s);

// Allocation counters so tests can check that every block was freed.
long long taskMemoryLiveBlocks();
}  // namespace platform
