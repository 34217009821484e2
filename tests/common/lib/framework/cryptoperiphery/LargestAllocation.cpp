/*
 * Replaces the global operator new and delete of the program it is linked into, so that request
 * sizes pass through one process-wide atomic maximum before malloc serves them. A test resets the
 * maximum, runs the code in question and reads the largest request back.
 */
#include "tests/common/lib/framework/cryptoperiphery/LargestAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace peritest {
namespace {
std::atomic<size_t> largest{0};

void* allocate(size_t n) {
    size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once n is stored or another thread has
    // recorded a size at least as large.
    while (n > seen && !largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which would look like exhaustion, so a zero request asks for one
    // byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void resetLargestAllocation() { largest.store(0); }
size_t largestAllocation() { return largest.load(); }
}  // namespace peritest

void* operator new(size_t n) { return peritest::allocate(n); }
void* operator new[](size_t n) { return peritest::allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
