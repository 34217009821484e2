#pragma once
// Representation behind Korvath::Util::String (internal to the string's sources).
#include <atomic>
#include <cstdint>

namespace Korvath::Util {

// Cached ANSI or UTF-8 form: int32 byte length, valid byte, the bytes, a zero byte (length + 6 bytes of
// task memory in all).
struct CachedForm {
    static char* bytes(void* block) { return static_cast<char*>(block) + 5; }
    static int32_t length(const void* block);
    static bool valid(const void* block) { return block && static_cast<const uint8_t*>(block)[4] != 0; }
    static void invalidate(void* block) {
        if (block) static_cast<uint8_t*>(block)[4] = 0;
    }
    // Reallocates `block` for n bytes and fills it; returns the new block.
    static void* store(void* block, const char* data, int32_t n);
};

enum LentKind : int32_t { LentNothing = 0, LentWide = 1, LentAnsi = 2, LentBstr = 3, LentUtf8 = 4 };

struct StringRepr {
    std::atomic<int32_t> count{1};
    int32_t capacity = 1;        // units, terminator included
    int32_t length = 1;          // units in use, terminator included
    char16_t* chars = nullptr;   // task memory
    void* ansiForm = nullptr;
    void* bstrForm = nullptr;    // kept for layout; the framework never fills it
    uint8_t bstrValid = 0;
    void* utf8Form = nullptr;
    int32_t lentKind = LentNothing;
    void* lentBuffer = nullptr;
    int32_t lentSize = 0;        // bytes lent, so that commit never reads past the buffer

    static StringRepr* create(int32_t capacity);
    static StringRepr* empty();  // the shared empty representation, one reference taken for the caller
    void destroy();
    void invalidateForms() {
        CachedForm::invalidate(ansiForm);
        CachedForm::invalidate(utf8Form);
        bstrValid = 0;
    }
};

}  // namespace Korvath::Util
