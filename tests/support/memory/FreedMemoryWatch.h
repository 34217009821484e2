#pragma once
// Whether a secret is left behind in memory that goes back to the heap. Replaces the program's operator new
// and delete, so it is linked only into the test programs that use it (target meridane_freed_memory_watch):
// while a watch is armed, every block given back through operator delete is searched for the secret first.
#include <cstddef>
#include <string_view>

namespace testsupport::memory {

class FreedMemoryWatch {
public:
    // Arms the watch for `secret` (kept by reference: it must outlive the watch and not live on the heap).
    explicit FreedMemoryWatch(std::string_view secret);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Blocks freed since arming that still held the secret.
    size_t blocksWithSecret() const;
};

}  // namespace testsupport::memory
