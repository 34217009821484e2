#pragma once
// Bytes of private keys: wiped before their memory goes back to the heap, on every reallocation too.
#include <openssl/crypto.h>

#include <cstddef>
#include <new>
#include <vector>

#include "platform/crypt/Types.h"

namespace platform::crypt {

template <class T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const CleansingAllocator<U>&) const { return true; }
};

using SecretBytes = std::vector<BYTE, CleansingAllocator<BYTE>>;

// Wipes a buffer that held key material (a blob, a copy on its way to a file).
template <class Container>
void cleanse(Container& c) {
    if (!c.empty()) OPENSSL_cleanse(c.data(), c.size() * sizeof(c[0]));
}

}  // namespace platform::crypt
