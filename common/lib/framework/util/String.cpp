/*
 * Implements a UTF-16 string whose copies share one reference-counted representation until one of
 * them is edited. Edits pass through write() or reserve(), which refuse while the buffer is lent
 * out, give this String a private representation and drop the cached ANSI and UTF-8 forms. The
 * stored length counts the terminating zero, so an empty text has length 1, and capacity counts it
 * too. Growing may move the buffer, which is why editing methods copy their source first and fetch
 * the character pointer again afterwards.
 */
#include "common/lib/framework/util/String.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/StringRepr.h"
#include "common/lib/framework/util/Utf8.h"
#include "platform/base/CodePage.h"
#include "platform/base/TaskMemory.h"
#include "platform/base/Text.h"

namespace Korvath::Util {

namespace {

void* taskAlloc(size_t bytes) {
    void* p = platform::CoTaskMemAlloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* taskRealloc(void* p, size_t bytes) {
    // A size of zero would make CoTaskMemRealloc free the block and return null, which would read
    // as a failure here.
    void* q = platform::CoTaskMemRealloc(p, bytes ? bytes : 1);
    if (!q) throw std::bad_alloc();
    return q;
}

}  // namespace

int32_t CachedForm::length(const void* block) {
    int32_t n = 0;
    if (block) std::memcpy(&n, block, sizeof n);
    return n;
}

void* CachedForm::store(void* block, const char* data, int32_t n) {
    // Four bytes of length, one mark byte, the data and a closing zero: 3 bytes of text need 9.
    // The block may move, so the caller has to keep the returned pointer.
    block = taskRealloc(block, static_cast<size_t>(n) + 6);
    std::memcpy(block, &n, sizeof n);
    static_cast<uint8_t*>(block)[4] = 1;
    if (n) std::memcpy(bytes(block), data, static_cast<size_t>(n));
    bytes(block)[n] = 0;
    return block;
}

StringRepr* StringRepr::create(int32_t capacity) {
    capacity = std::max<int32_t>(capacity, 1);
    auto* chars = static_cast<char16_t*>(taskAlloc(static_cast<size_t>(capacity) * sizeof(char16_t)));
    StringRepr* r = nullptr;
    try {
        r = new StringRepr;
    } catch (...) {
        platform::CoTaskMemFree(chars);
        throw;
    }
    r->capacity = capacity;
    r->chars = chars;
    chars[0] = 0;
    return r;
}

StringRepr* StringRepr::empty() {
    // Never freed: Strings in other statics may outlive any exit-time release.
    static StringRepr* const shared = create(1);
    // Each caller adds its own reference to the one kept by the static, so the count is above one
    // while a String uses it and unshare() copies before a write.
    shared->count.fetch_add(1);
    return shared;
}

void StringRepr::destroy() {
    platform::CoTaskMemFree(lentBuffer);
    platform::CoTaskMemFree(chars);
    platform::CoTaskMemFree(ansiForm);
    platform::CoTaskMemFree(utf8Form);
    delete this;
}

String::String() : repr_(StringRepr::empty()) {}

String::String(StringRepr* repr) : repr_(repr) {}

String::String(int capacity) : repr_(StringRepr::create(std::max(capacity, 0) + 1)) {}

String::String(const char* ansi) : repr_(StringRepr::create(32)) {
    if (ansi) {
        try {
            assign(ansi, static_cast<int>(std::strlen(ansi)));
        } catch (...) {
            // The destructor does not run for a constructor that throws, so the reference is given
            // back by hand, here and in the constructors below.
            release();
            throw;
        }
    }
}

String::String(const char* ansi, int n) : repr_(StringRepr::create(std::max(n, 1))) {
    try {
        assign(ansi, n);
    } catch (...) {
        release();
        throw;
    }
}

String::String(const char16_t* text) : repr_(StringRepr::create(32)) {
    if (text) {
        try {
            assign(text, static_cast<int>(platform::u16len(text)));
        } catch (...) {
            release();
            throw;
        }
    }
}

String::String(const char16_t* text, int n) : repr_(StringRepr::create(std::max(n, 0) + 1)) {
    try {
        assign(text, n);
    } catch (...) {
        release();
        throw;
    }
}

String::String(const String& other) : repr_(other.repr_) { repr_->count.fetch_add(1); }

String::~String() { release(); }

void String::release() {
    if (repr_ && repr_->count.fetch_sub(1) == 1) repr_->destroy();
    repr_ = nullptr;
}

String& String::operator=(const String& other) {
    StringRepr* next = other.repr_;
    // Taken before release(): in s = s with a count of 1 the representation would otherwise be
    // destroyed and then used.
    next->count.fetch_add(1);
    release();
    repr_ = next;
    return *this;
}

String& String::operator=(const char* ansi) {
    String tmp(ansi);
    return *this = tmp;
}

String& String::operator=(const char16_t* text) {
    String tmp(text);
    return *this = tmp;
}

const char16_t* String::read() const {
    if (repr_->lentKind != LentNothing)
        throw StringFrozen(u"StringRepr::const_access", 682, kStringSourceFile);
    return repr_->chars;
}

void String::unshare() {
    if (repr_->count.load() == 1) return;
    // Allocated before release(), so a failure here leaves this String as it was. The cached byte
    // forms are not carried over.
    StringRepr* copy = StringRepr::create(repr_->capacity);
    std::memcpy(copy->chars, repr_->chars, static_cast<size_t>(repr_->length) * sizeof(char16_t));
    copy->length = repr_->length;
    release();
    repr_ = copy;
}

char16_t* String::write() {
    if (repr_->lentKind != LentNothing) throw StringFrozen(u"StringRepr::access", 670, kStringSourceFile);
    // Goes first, so the forms dropped next belong to this String alone and other holders keep
    // theirs.
    unshare();
    repr_->invalidateForms();
    return repr_->chars;
}

int String::length() const { return repr_->length - 1; }

bool String::is_empty() const { return repr_->length <= 1; }

const char16_t* String::c_str() const { return read(); }

int String::share_count() const { return repr_->count.load(); }

bool String::is_frozen() const { return repr_->lentKind != LentNothing; }

// pos may equal length, which gives 0, and count is clipped to what remains. With length 5, pos 3
// and count 10 give 2, while pos 6 throws.
int String::check_range(int length, int count, int pos) {
    if (pos < 0 || pos > length) throw OutOfRangeException(u"String::check_range", 2301, kStringSourceFile);
    return std::max(0, std::min(count, length - pos));
}

char16_t String::at(int pos) const {
    const char16_t* p = read();
    if (pos < 0 || pos >= length()) throw OutOfRangeException(u"String::check_range", 2301, kStringSourceFile);
    return p[pos];
}

char16_t String::last_unit() const {
    const char16_t* p = read();
    if (is_empty()) throw OutOfRangeException(u"String::not_empty", 2307, kStringSourceFile);
    return p[length() - 1];
}

// Sets the room for n units plus the terminator, and shrinks as well as grows. From capacity 32, n
// = 40 doubles it to 64, while n = 9 cuts it to 10 and a longer text to its first 9 units.
// Pointers into the buffer taken earlier must not be used afterwards.
void String::reserve(int n) {
    if (repr_->lentKind != LentNothing) throw StringFrozen(u"StringRepr::access", 670, kStringSourceFile);
    unshare();
    StringRepr* r = repr_;
    const int64_t need = static_cast<int64_t>(std::max(n, 0)) + 1;
    if (need == r->capacity) return;
    int64_t capacity = r->capacity;
    if (need > capacity) {
        while (capacity < need) capacity *= 2;
        capacity = std::min<int64_t>(capacity, npos);
    } else {
        capacity = need;
    }
    r->chars = static_cast<char16_t*>(taskRealloc(r->chars, static_cast<size_t>(capacity) * sizeof(char16_t)));
    r->invalidateForms();
    r->capacity = static_cast<int32_t>(capacity);
    if (r->length > r->capacity) {
        r->length = r->capacity;
        r->chars[r->length - 1] = 0;
    }
}

String& String::assign(const char16_t* text, int n) {
    n = std::max(n, 0);
    // The source may lie inside this String's own buffer, which the steps below may move.
    const std::u16string copy(text ? text : u"", text ? static_cast<size_t>(n) : 0);
    char16_t* p = write();
    if (repr_->capacity < n + 1) {
        reserve(n);
        // reserve() may have moved the buffer, so the pointer from write() is stale.
        p = repr_->chars;
    }
    std::memcpy(p, copy.data(), copy.size() * sizeof(char16_t));
    repr_->length = static_cast<int32_t>(copy.size()) + 1;
    p[copy.size()] = 0;
    return *this;
}

String& String::assign(const char* ansi, int n) {
    if (!ansi || n <= 0) return assign(u"", 0);
    const std::u16string wide = platform::ansiToWide(std::string_view(ansi, static_cast<size_t>(n)));
    return assign(wide.data(), static_cast<int>(wide.size()));
}

String& String::append(const char16_t* text, int n) {
    if (!text || n <= 0) return *this;
    const std::u16string copy(text, static_cast<size_t>(n));
    write();
    // The length already counts the terminator: 'abc' has 4, so adding 2 units needs 6, which is
    // what reserve(5) asks for.
    if (repr_->capacity < repr_->length + n) reserve(repr_->length - 1 + n);
    char16_t* p = repr_->chars + repr_->length - 1;
    std::memcpy(p, copy.data(), copy.size() * sizeof(char16_t));
    repr_->length += n;
    repr_->chars[repr_->length - 1] = 0;
    return *this;
}

String& String::append(const String& other) {
    const String keep(other);  // `other` may be this String
    return append(keep.c_str(), keep.length());
}

String& String::append(char16_t c) {
    write();
    if (repr_->capacity < repr_->length + 1) reserve(repr_->length);
    repr_->chars[repr_->length - 1] = c;
    repr_->chars[repr_->length] = 0;
    ++repr_->length;
    return *this;
}

void String::resize(int n, char16_t fill) {
    n = std::max(n, 0);
    write();
    if (repr_->capacity - 1 < n) reserve(n);
    // Starts on the old terminator: 'ab' resized to 5 fills the indexes 2 to 4. When the text
    // shrinks, the loop does not run.
    for (int i = repr_->length - 1; i < n; ++i) repr_->chars[i] = fill;
    repr_->length = n + 1;
    repr_->chars[n] = 0;
}

void String::fill_spaces(int n) {
    // Cut to nothing first, because resize() fills only the units past the current end.
    resize(0);
    resize(n, u' ');
}

void String::insert(int at, const char16_t* first, const char16_t* last) {
    // Checks the position only, so a bad one throws even when there is nothing to insert.
    check_range(length(), 0, at);
    if (!first || last <= first) return;
    // Copy first: the range may point into this String, whose buffer the growth below moves.
    const std::u16string copy(first, last);
    const int n = static_cast<int>(copy.size());
    write();
    if (repr_->capacity < repr_->length + n) reserve(repr_->length - 1 + n);
    char16_t* p = repr_->chars;
    // The tail moves together with its terminator: inserting 2 units at 1 in 'abcd' moves 4 units,
    // 'bcd' and the zero, from index 1 to 3.
    std::memmove(p + at + n, p + at, static_cast<size_t>(repr_->length - at) * sizeof(char16_t));
    std::memcpy(p + at, copy.data(), copy.size() * sizeof(char16_t));
    repr_->length += n;
}

void String::erase(int pos, int n) {
    const int count = check_range(length(), n, pos);
    if (count == 0) return;
    char16_t* p = write();
    // The terminator moves along here too: for 'abcdef' with pos 1 and n 2, the 4 units from index
    // 3 go to index 1, leaving 'adef'.
    std::memmove(p + pos, p + pos + count, static_cast<size_t>(repr_->length - pos - count) * sizeof(char16_t));
    repr_->length -= count;
}

void String::erase(const char16_t* first, const char16_t* last) {
    const char16_t* base = read();
    if (first < base || last < first || last > base + length())
        throw OutOfRangeException(u"String::check_range", 2301, kStringSourceFile);
    // Turned into offsets first, because the erase may switch to a new buffer when the text is
    // shared.
    erase(static_cast<int>(first - base), static_cast<int>(last - first));
}

String String::substring(int start, int count) const {
    const int n = check_range(length(), count, start);
    // The whole text is returned as another holder of the same representation, without copying
    // characters.
    if (start == 0 && n == length()) return *this;
    return String(read() + start, n);
}

String operator+(const String& a, const String& b) {
    String result(a);
    result.append(b);
    return result;
}

String String::from_utf8(const char* utf8, int n) {
    return utf8_to_string(reinterpret_cast<const uint8_t*>(utf8), std::max(n, 0));
}

// The converted bytes are cached in the representation, so later calls and other Strings sharing
// it reuse them. The returned pointer must not be used once the text changes or its last holder is
// gone. byteLength leaves out the closing zero.
const char* String::ansi(int* byteLength) const {
    const char16_t* p = read();
    StringRepr* r = repr_;
    if (!CachedForm::valid(r->ansiForm)) {
        if (is_empty()) {
            r->ansiForm = CachedForm::store(r->ansiForm, "", 0);
        } else {
            const auto bytes = platform::wideToAnsi(std::u16string_view(p, static_cast<size_t>(length())));
            if (!bytes) throw ConversionFailed(27, 26);
            r->ansiForm = CachedForm::store(r->ansiForm, bytes->data(), static_cast<int32_t>(bytes->size()));
        }
    }
    if (byteLength) *byteLength = CachedForm::length(r->ansiForm);
    return CachedForm::bytes(r->ansiForm);
}

const char* String::utf8(int* byteLength) const {
    const char16_t* p = read();
    StringRepr* r = repr_;
    if (!CachedForm::valid(r->utf8Form)) {
        // This call only measures, as it has no buffer; the second one writes, with one extra byte
        // of room.
        const int n = utf16_to_utf8(p, length(), nullptr, 0);
        std::string bytes(static_cast<size_t>(n) + 1, '\0');
        utf16_to_utf8(p, length(), bytes.data(), n + 1);
        r->utf8Form = CachedForm::store(r->utf8Form, bytes.data(), n);
    }
    if (byteLength) *byteLength = CachedForm::length(r->utf8Form);
    return CachedForm::bytes(r->utf8Form);
}

ByteBuffer String::ansi_bytes() const {
    int n = 0;
    const char* p = ansi(&n);
    // n + 1 takes in the closing zero, which utf8_bytes() leaves out.
    return ByteBuffer(p, n + 1);
}

ByteBuffer String::utf8_bytes() const {
    int n = 0;
    const char* p = utf8(&n);
    return ByteBuffer(p, n);
}

}  // namespace Korvath::Util
