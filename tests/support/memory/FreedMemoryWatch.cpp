#include "tests/support/memory/FreedMemoryWatch.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<const char*> secretData{nullptr};
std::atomic<size_t> secretSize{0};
std::atomic<size_t> blocksFound{0};

void inspect(void* p) {
    const char* secret = secretData.load(std::memory_order_acquire);
    if (!p || !secret) return;
    if (memmem(p, malloc_usable_size(p), secret, secretSize.load()) != nullptr) blocksFound.fetch_add(1);
}

void* allocate(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateAligned(size_t n, std::align_val_t alignment, bool nothrow) {
    void* p = nullptr;
    size_t a = static_cast<size_t>(alignment);
    if (a < sizeof(void*)) a = sizeof(void*);
    if (posix_memalign(&p, a, n ? n : 1) != 0) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    return p;
}

void release(void* p) noexcept {
    inspect(p);
    std::free(p);
}

}  // namespace

namespace testsupport::memory {

FreedMemoryWatch::FreedMemoryWatch(std::string_view secret) {
    blocksFound.store(0);
    secretSize.store(secret.size());
    secretData.store(secret.data(), std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() { secretData.store(nullptr, std::memory_order_release); }

size_t FreedMemoryWatch::blocksWithSecret() const { return blocksFound.load(); }

}  // namespace testsupport::memory

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new(size_t n, std::align_val_t a) { return allocateAligned(n, a, false); }
void* operator new[](size_t n, std::align_val_t a) { return allocateAligned(n, a, false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(n, a, true); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(n, a, true); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
