/*
 * Gives out heap blocks while counting the live ones, and builds length-prefixed strings on top of
 * the same allocator. Strings therefore count as blocks, and must go back through `SysFreeString`,
 * which steps back over the prefix to the address that was allocated.
 */
#include "platform/base/TaskMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {
std::atomic<long long> gLiveBlocks{0};
}

void* CoTaskMemAlloc(size_t bytes) {
    // malloc(0) may return null, which callers would take for a failure.
    void* p = std::malloc(bytes ? bytes : 1);
    if (p) ++gLiveBlocks;
    return p;
}

void* CoTaskMemRealloc(void* p, size_t bytes) {
    if (!p) return CoTaskMemAlloc(bytes);
    return std::realloc(p, bytes ? bytes : 1);   // on failure the old block stays valid and counted
}

void CoTaskMemFree(void* p) {
    if (!p) return;
    --gLiveBlocks;
    std::free(p);
}

long long taskMemoryLiveBlocks() { return gLiveBlocks.load(); }

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
    // Prefix, characters and terminator: two characters need 4 + 3 * 2 = 10 bytes.
    const size_t bytes = sizeof(uint32_t) + (static_cast<size_t>(length) + 1) * sizeof(char16_t);
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(bytes));
    if (!block) return nullptr;
    // The prefix leaves out the terminator, so two characters store 4.
    const uint32_t byteLen = length * static_cast<uint32_t>(sizeof(char16_t));
    std::memcpy(block, &byteLen, sizeof byteLen);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    if (text) std::memcpy(chars, text, length * sizeof(char16_t));
    else std::memset(chars, 0, length * sizeof(char16_t));
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR s) {
    if (!s) return;
    CoTaskMemFree(reinterpret_cast<unsigned char*>(s) - sizeof(uint32_t));
}

uint32_t SysStringByteLen(BSTR s) {
    if (!s) return 0;
    uint32_t byteLen;
    std::memcpy(&byteLen, reinterpret_cast<unsigned char*>(s) - sizeof(uint32_t), sizeof byteLen);
    return byteLen;
}

// A null string gives 0 here too, through the byte length.
uint32_t SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(char16_t); }

}  // namespace platform
