#pragma once
// Looks into every heap block the process frees while a watch is on (the C heap, so operator delete and
// OpenSSL's allocations too) for byte strings that must not be left behind: key bytes, private numbers,
// pass phrases, plain text. It takes over free and realloc (in sanitizer builds it uses the sanitizer's
// free hook instead), so it is linked only into the test programs that use it (target
// meridane_freed_memory_watch). Patterns of 16 bytes or more do not turn up by chance.
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::memory {

// A byte string to look for, named where it lives: nothing of it is copied onto the heap.
class Pattern {
public:
    Pattern(std::string_view text) : data_(text.data()), size_(text.size()) {}
    Pattern(const char* text) : Pattern(std::string_view(text)) {}
    Pattern(const std::string& text) : Pattern(std::string_view(text)) {}
    Pattern(std::span<const unsigned char> bytes) : data_(bytes.data()), size_(bytes.size()) {}
    Pattern(const std::vector<unsigned char>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
    const void* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const void* data_;
    size_t size_;
};

class FreedMemoryWatch {
public:
    static constexpr size_t kMaxPatterns = 8;
    static constexpr size_t kMinPatternSize = 8;
    static constexpr size_t kMaxPatternSize = 256;

    // One watch at a time, of at most kMaxPatterns patterns of kMinPatternSize to kMaxPatternSize bytes.
    // The patterns are read when the watch starts; a temporary copy of a secret made for the call and
    // freed after it would itself be seen, so name the secret where it already lives.
    explicit FreedMemoryWatch(Pattern pattern) : FreedMemoryWatch({pattern}) {}
    explicit FreedMemoryWatch(std::initializer_list<Pattern> patterns) { start(patterns); }
    template <std::ranges::input_range Patterns>
        requires std::convertible_to<std::ranges::range_reference_t<const Patterns&>, Pattern>
    explicit FreedMemoryWatch(const Patterns& patterns) {
        start(patterns);
    }
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Freed blocks seen so far that held pattern `i` (in the order given).
    size_t hits(size_t i) const;
    // Freed blocks seen so far that held any pattern (a block holding two counts twice).
    size_t totalHits() const;
    // Ends the watch early: what is freed from here on (the caller's own copies) is not looked into.
    void stop();

private:
    template <class Patterns>
    void start(const Patterns& patterns) {
        clear();
        for (const auto& p : patterns) add(p);
        arm();
    }
    static void clear();
    static void add(Pattern pattern);
    static void arm();
};

}  // namespace testsupport::memory
