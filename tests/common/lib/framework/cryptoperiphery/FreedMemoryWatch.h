#pragma once
// Looks into every heap block the process frees while a watch is on (the C heap, so task memory,
// operator delete and OpenSSL's allocations too) for byte strings that must not be left behind:
// key bytes, private numbers, pass phrases. Patterns of 16 bytes or more do not turn up by chance.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {

class FreedMemoryWatch {
public:
    // At most 8 patterns of 8 to 64 bytes; one watch at a time. The patterns are named, not copied:
    // a temporary copy freed after the watch starts would be seen.
    explicit FreedMemoryWatch(std::initializer_list<std::reference_wrapper<const Bytes>> patterns);
    explicit FreedMemoryWatch(const std::vector<Bytes>& patterns);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;
    // Freed blocks seen so far that held pattern `i`.
    size_t hits(size_t i) const;
    size_t totalHits() const;
    void stop();
};

}  // namespace peritest
