#include "tests/support/memory/FreedMemoryWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MERIDANE_SANITIZER_HEAP 1
// The sanitizer runtime's allocator hooks (this compiler ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace testsupport::memory {
namespace {

struct Watched {
    uint8_t bytes[FreedMemoryWatch::kMaxPatternSize];
    size_t size = 0;
    std::atomic<size_t> hits{0};
};
// Static, not on the heap: the copies the scan compares against are never freed themselves.
Watched gPatterns[FreedMemoryWatch::kMaxPatterns];
std::atomic<size_t> gCount{0};
std::atomic<bool> gOn{false};

// Runs inside free: no allocation, no library call a sanitizer would look into.
bool holds(const uint8_t* block, size_t n, const Watched& p) {
    if (p.size == 0 || n < p.size) return false;
    for (size_t i = 0; i + p.size <= n; ++i) {
        if (block[i] != p.bytes[0]) continue;
        size_t j = 1;
        while (j < p.size && block[i + j] == p.bytes[j]) ++j;
        if (j == p.size) return true;
    }
    return false;
}

void scan(const void* block, size_t n) {
    if (!block || !gOn.load(std::memory_order_acquire)) return;
    const size_t count = gCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i)
        if (holds(static_cast<const uint8_t*>(block), n, gPatterns[i])) gPatterns[i].hits.fetch_add(1);
}

#ifdef MERIDANE_SANITIZER_HEAP
void onMalloc(const volatile void*, size_t) {}
void onFree(const volatile void* p) {
    const void* block = const_cast<const void*>(p);
    if (block && gOn.load(std::memory_order_acquire)) scan(block, __sanitizer_get_allocated_size(block));
}
void installHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (!installed) throw std::runtime_error("the sanitizer's free hook cannot be installed");
}
#else
void installHooks() {}
#endif

}  // namespace

void FreedMemoryWatch::clear() {
    if (gOn.load()) throw std::logic_error("one freed-memory watch at a time");
    installHooks();
    gCount.store(0, std::memory_order_release);
}

void FreedMemoryWatch::add(Pattern pattern) {
    const size_t i = gCount.load();
    if (i == kMaxPatterns) throw std::logic_error("too many patterns for the freed-memory watch");
    if (pattern.size() < kMinPatternSize || pattern.size() > kMaxPatternSize)
        throw std::logic_error("freed-memory watch pattern size");
    std::memcpy(gPatterns[i].bytes, pattern.data(), pattern.size());
    gPatterns[i].size = pattern.size();
    gPatterns[i].hits.store(0);
    gCount.store(i + 1, std::memory_order_release);
}

void FreedMemoryWatch::arm() { gOn.store(true, std::memory_order_release); }

FreedMemoryWatch::~FreedMemoryWatch() { stop(); }

void FreedMemoryWatch::stop() { gOn.store(false, std::memory_order_release); }

size_t FreedMemoryWatch::hits(size_t i) const { return i < gCount.load() ? gPatterns[i].hits.load() : 0; }

size_t FreedMemoryWatch::totalHits() const {
    size_t n = 0;
    for (size_t i = 0; i < gCount.load(); ++i) n += gPatterns[i].hits.load();
    return n;
}

}  // namespace testsupport::memory

#ifndef MERIDANE_SANITIZER_HEAP
// glibc's own entry points under the interposed ones.
extern "C" {
void __libc_free(void*);
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);

void free(void* p) {
    if (p && testsupport::memory::gOn.load(std::memory_order_acquire))
        testsupport::memory::scan(p, ::malloc_usable_size(p));
    __libc_free(p);
}

// A block that grows may move and be freed where it stood: it is moved here, so that copy is looked
// into as well. One that shrinks stays where it is.
void* realloc(void* p, size_t n) {
    if (!p || !testsupport::memory::gOn.load(std::memory_order_acquire)) return __libc_realloc(p, n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    const size_t old = ::malloc_usable_size(p);
    if (n <= old) return __libc_realloc(p, n);
    void* q = __libc_malloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, old);
    free(p);
    return q;
}
}
#endif
