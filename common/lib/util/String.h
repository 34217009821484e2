#pragma once
// Copy-on-write UTF-16 string whose buffers live in COM task memory, so that either deliverable may free
// what the other allocated. Besides its characters it caches the ANSI and UTF-8 forms and can lend a raw
// buffer to an outside writer (the String is frozen until `commit`).
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/Types.h"

namespace Meridane::Util {

// Not found, as a result; to the end (or up to the terminator), as a count.
inline constexpr int32_t npos = 0x7FFFFFFF;

enum LentKind : int32_t {
    LENT_NOTHING = 0,
    LENT_WIDE = 1,
    LENT_ANSI = 2,
    LENT_BSTR = 3,
    LENT_UTF8 = 4,
};

struct StringRepr {
    std::atomic<int32_t> count{1};
    int32_t capacity = 1;   // UTF-16 units, terminator included
    int32_t length = 1;     // UTF-16 units in use, terminator included
    char16_t* characters = nullptr;
    platform::BSTR bstr = nullptr;
    uint8_t bstrValid = 0;
    char* utf8Form = nullptr;   // cached-form block, see StringForms.cpp
    char* ansiForm = nullptr;
    int32_t lentKind = LENT_NOTHING;
    void* lentBuffer = nullptr;          // kinds 1, 2 and 4
    platform::BSTR lentBstr = nullptr;   // kind 3
    int32_t lentSize = 0;                // units of the lent kind that the writer may fill

    bool frozen() const { return lentKind != LENT_NOTHING; }
    // Throws StringFrozen while a buffer is lent.
    const char16_t* const_access() const;
    void invalidate_forms();
    void free_out_buffer();
};

class String {
public:
    String() noexcept;
    String(const char* ansiText);
    String(const char16_t* text);
    String(const char* ansiText, int n);
    String(const char16_t* text, int n);
    String(const String& other) noexcept;
    String(String&& other) noexcept;
    String& operator=(const String& other) noexcept;
    String& operator=(String&& other) noexcept;
    ~String();

    // Reading (each throws StringFrozen while a buffer is lent).
    int length() const { return repr_->length - 1; }
    bool empty() const { return repr_->length <= 1; }
    int capacity() const { return repr_->capacity; }
    const char16_t* c_str() const { return repr_->const_access(); }
    std::u16string_view view() const { return {c_str(), static_cast<size_t>(length())}; }
    // Cached forms; the pointer stays valid until the next change of the String. `ansi` throws
    // ConversionFailed when the text has a character outside the ANSI code page.
    const char* ansi() const;
    int ansi_length() const;
    const char* toUtf8() const;
    int utf8_length() const;

    // Writing.
    char16_t* access();   // unshares; throws StringFrozen while a buffer is lent
    void assign(const char16_t* text, int n);
    void assign(const char* ansiText, int n);
    void append(const char16_t* text, int n);
    void append(char16_t c);
    void append(const String& other);
    void resize(int n);
    void reserve(int n);
    void unshare();
    void vformat(const char16_t* format, va_list args);
    void format(const char16_t* format, ...);

    // Searching and cutting.
    int find(const char16_t* pattern, int start, int n) const;
    int find(const String& pattern, int start = 0) const;
    String substring(int start, int count = npos) const;
    int split(const String& separator, std::vector<String>& out) const;

    // Lending to an outside writer; `commit` ends it with the text written.
    char* out_buffer_ansi(int n);
    char16_t* out_buffer_wide(int n);
    char* out_buffer_utf8(int n);
    platform::BSTR* out_bstr();
    int commit(int n = npos);

    const StringRepr* repr() const { return repr_; }
    // Points this String at `other` (taking a reference first when asked), releases the old
    // representation and returns the count left on it.
    int replace_repr(StringRepr* other, bool addReference);

private:
    void check_range(int start) const;
    void check_writable() const;
    void* lend(int32_t kind, int n, size_t unitSize);
    void adopt_characters(char16_t* buffer, int32_t capacity, int32_t length);

    StringRepr* repr_;
};

String operator+(const String& a, const String& b);
bool operator==(const String& a, const String& b);
inline bool operator!=(const String& a, const String& b) { return !(a == b); }

}  // namespace Meridane::Util
