/*
 * Searches heap blocks for watched byte strings just before they are released, through replaced
 * free and realloc functions or, in sanitizer builds, through the runtime's free hook. Patterns
 * and hit counters sit in fixed global arrays because the search runs inside free and must not
 * allocate. A watch fills the patterns, publishes their count and then switches gOn on; the search
 * reads these in the opposite order. Stopping clears only gOn, so the hits stay readable until the
 * next watch starts.
 */
#include "tests/common/lib/framework/cryptoperiphery/FreedMemoryWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PERITEST_SANITIZER_HEAP 1
// The sanitizer runtime's allocator hooks (this compiler ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace peritest {
namespace {
constexpr size_t kMaxPatterns = 8;
constexpr size_t kMaxPattern = 64;

struct Pattern {
    uint8_t bytes[kMaxPattern];
    size_t size = 0;
    std::atomic<size_t> hits{0};
};
Pattern gPatterns[kMaxPatterns];
std::atomic<size_t> gCount{0};
std::atomic<bool> gOn{false};

// Runs inside free: no allocation, no library call a sanitizer would look into.
bool holds(const uint8_t* block, size_t n, const Pattern& p) {
    if (p.size == 0 || n < p.size) return false;
    // A 10-byte block and an 8-byte pattern give starts 0 to 2. The first match ends the search,
    // so a block counts once per pattern.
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

#ifdef PERITEST_SANITIZER_HEAP
void onMalloc(const volatile void*, size_t) {}
void onFree(const volatile void* p) {
    const void* block = const_cast<const void*>(p);
    if (block && gOn.load(std::memory_order_acquire)) scan(block, __sanitizer_get_allocated_size(block));
}
void installHooks() {
    // The static makes installation happen once; later watches reuse the hooks, and gOn decides
    // whether they look.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (!installed) throw std::runtime_error("the sanitizer's free hook cannot be installed");
}
#else
void installHooks() {}
#endif
}  // namespace

namespace {
template <class List>
void start(const List& patterns) {
    if (gOn.load() || patterns.size() > kMaxPatterns) throw std::logic_error("one watch of at most 8 patterns");
    installHooks();
    size_t i = 0;
    for (const Bytes& p : patterns) {
        // A refused pattern throws before gOn is set, so the watch stays off.
        if (p.size() < 8 || p.size() > kMaxPattern) throw std::logic_error("pattern size");
        std::memcpy(gPatterns[i].bytes, p.data(), p.size());
        gPatterns[i].size = p.size();
        gPatterns[i].hits.store(0);
        ++i;
    }
    gCount.store(i, std::memory_order_release);
    // Stored last with release order: a thread that sees gOn set also sees the patterns and count.
    gOn.store(true, std::memory_order_release);
}
}  // namespace

FreedMemoryWatch::FreedMemoryWatch(std::initializer_list<std::reference_wrapper<const Bytes>> patterns) {
    start(patterns);
}

FreedMemoryWatch::FreedMemoryWatch(const std::vector<Bytes>& patterns) { start(patterns); }

FreedMemoryWatch::~FreedMemoryWatch() { stop(); }

void FreedMemoryWatch::stop() { gOn.store(false, std::memory_order_release); }

size_t FreedMemoryWatch::hits(size_t i) const { return i < gCount.load() ? gPatterns[i].hits.load() : 0; }

size_t FreedMemoryWatch::totalHits() const {
    size_t n = 0;
    for (size_t i = 0; i < gCount.load(); ++i) n += gPatterns[i].hits.load();
    return n;
}

}  // namespace peritest

#ifndef PERITEST_SANITIZER_HEAP
// glibc's own entry points under the interposed ones.
extern "C" {
void __libc_free(void*);
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);

void free(void* p) {
    // The usable size can exceed what was requested, so the block's slack is searched too.
    if (p && peritest::gOn.load(std::memory_order_acquire)) peritest::scan(p, ::malloc_usable_size(p));
    __libc_free(p);
}

// A block that grows may move and be freed where it stood: it is moved here, so that copy is looked
// into as well. One that shrinks stays where it is.
void* realloc(void* p, size_t n) {
    if (!p || !peritest::gOn.load(std::memory_order_acquire)) return __libc_realloc(p, n);
    if (n == 0) {
        // Goes through the free above so that this block is searched as well.
        free(p);
        return nullptr;
    }
    const size_t old = ::malloc_usable_size(p);
    if (n <= old) return __libc_realloc(p, n);
    void* q = __libc_malloc(n);
    // As realloc requires, a failed growth leaves the old block untouched and still owned by the
    // caller.
    if (!q) return nullptr;
    std::memcpy(q, p, old < n ? old : n);
    free(p);
    return q;
}
}
#endif
