#pragma once
// The framework's copy-on-write UTF-16 string. A String is one pointer to a shared representation whose
// count is atomic; writers unshare first. The ANSI (Windows-1252) and UTF-8 forms are cached in the
// representation, and a raw buffer can be lent to an outside writer, during which the String is frozen.
#include <cstdarg>
#include <cstdint>

namespace Korvath::Util {

class ByteBuffer;
struct StringRepr;

// Not found as a search result; "to the end" as a count.
constexpr int npos = 0x7FFFFFFF;

class String {
public:
    String();
    explicit String(int capacity);              // empty, with room for `capacity` units
    String(const char* ansi);                   // NOLINT: implicit, as the framework uses it
    String(const char* ansi, int n);
    String(const char16_t* text);               // NOLINT
    String(const char16_t* text, int n);
    String(const String& other);
    ~String();

    String& operator=(const String& other);
    String& operator=(const char* ansi);
    String& operator=(const char16_t* text);

    static String from_utf8(const char* utf8, int n);
    static String from_long(long value);        // 32-bit semantics: 4294967295 gives "-1"
    static String formatted(const char16_t* format, ...);

    int length() const;
    bool is_empty() const;
    const char16_t* c_str() const;
    char16_t at(int pos) const;                 // range-checked
    char16_t last_unit() const;                 // throws for an empty String ("String::not_empty")

    String& assign(const char16_t* text, int n);
    String& assign(const char* ansi, int n);
    String& append(const char16_t* text, int n);
    String& append(const String& other);
    String& append(char16_t c);
    void reserve(int n);
    void resize(int n, char16_t fill = 0);
    void fill_spaces(int n);
    // Inserts the units [first, last) before `at`; the range may lie inside this String.
    void insert(int at, const char16_t* first, const char16_t* last);
    void erase(int pos, int n = npos);
    // Removes [first, last), given as pointers into c_str().
    void erase(const char16_t* first, const char16_t* last);

    int find(char16_t c, int pos = 0) const;
    int find(const String& pattern, int pos = 0) const;
    int find(const char16_t* pattern, int pos, int n) const;
    int rfind(const char16_t* pattern, int pos, int n) const;
    int rfind(const String& pattern, int pos = npos) const;
    int find_first_not_of(const String& set) const;
    int find_last_not_of(const String& set) const;
    int find_last_of(const String& set) const;
    String substring(int start, int count = npos) const;

    int compare(const String& other) const;
    int compare(int n, const char16_t* text, int m) const;
    bool operator==(const String& other) const { return compare(other) == 0; }
    bool operator!=(const String& other) const { return compare(other) != 0; }
    bool operator<(const String& other) const { return compare(other) < 0; }

    // An empty set stands for the white-space units (iswspace).
    String trim_left(const String& set = String()) const;
    String trim_right(const String& set = String()) const;
    void trim(const String& set = String());
    int replace_all(const String& from, const String& to);
    String with_trailing_slash() const;
    int32_t to_long(int base = 10, int* stop = nullptr) const;

    void vformat(const char16_t* format, va_list args);
    void format(const char16_t* format, ...);

    // Cached forms; valid until the next change of the String.
    const char* ansi(int* byteLength = nullptr) const;
    const char* utf8(int* byteLength = nullptr) const;
    ByteBuffer ansi_bytes() const;               // with the terminating zero byte
    ByteBuffer utf8_bytes() const;               // without terminator

    // Lending: the String is frozen until commit().
    char* out_buffer_ansi(int n, bool keepText = false);
    char16_t* out_buffer_wide(int n);
    char* out_buffer_utf8(int n);
    int commit(int n = npos);
    bool is_frozen() const;

    // Bounds check shared by search and cut: min(count, length - pos), or OutOfRangeException.
    static int check_range(int length, int count, int pos);

    // Count of Strings sharing this one's representation (for tests of sharing).
    int share_count() const;
    bool shares_with(const String& other) const { return repr_ == other.repr_; }

private:
    explicit String(StringRepr* repr);
    const char16_t* read() const;               // StringRepr::const_access
    char16_t* write();                          // StringRepr::access
    void unshare();
    void release();
    void free_out_buffer();

    StringRepr* repr_;
};

String operator+(const String& a, const String& b);

bool isWideSpace(char16_t c);

}  // namespace Korvath::Util
