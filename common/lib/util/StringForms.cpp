// The cached ANSI and UTF-8 forms. A form block is one COM task memory allocation: int32 byte length of
// the text, a valid flag, the bytes and a terminating zero byte. A change of the characters only clears
// the flag; the block is reused the next time the form is asked for.
#include <cstring>
#include <limits>
#include <new>

#include "common/lib/util/Conversion.h"
#include "common/lib/util/String.h"
#include "common/lib/util/StringInternal.h"

namespace Meridane::Util {

namespace {

constexpr size_t kFlagOffset = 4;
constexpr size_t kBytesOffset = 5;

bool formValid(const char* block) { return block && block[kFlagOffset] != 0; }

int32_t formLength(const char* block) {
    int32_t n;
    std::memcpy(&n, block, sizeof n);
    return n;
}

// Makes room for `count` bytes (plus terminator) and returns where they go; the block stays invalid
// until `sealForm`.
char* reserveForm(char*& block, int32_t count) {
    if (count > std::numeric_limits<int32_t>::max() - 6) throw std::bad_alloc();
    block = static_cast<char*>(detail::taskRealloc(block, static_cast<size_t>(count) + 6));
    block[kFlagOffset] = 0;
    return block + kBytesOffset;
}

const char* sealForm(char* block, int32_t count) {
    std::memcpy(block, &count, sizeof count);
    block[kBytesOffset + static_cast<size_t>(count)] = 0;
    block[kFlagOffset] = 1;
    return block + kBytesOffset;
}

}  // namespace

// An empty text never builds a block: the empty representation is shared by every thread.

const char* String::ansi() const {
    const char16_t* chars = c_str();
    const int n = length();
    if (n == 0) return "";
    if (formValid(repr_->ansiForm)) return repr_->ansiForm + kBytesOffset;
    const int count = wide_to_ansi(chars, n, nullptr);
    char* bytes = reserveForm(repr_->ansiForm, count);
    wide_to_ansi(chars, n, bytes);
    return sealForm(repr_->ansiForm, count);
}

int String::ansi_length() const {
    if (length() == 0) {
        (void)c_str();
        return 0;
    }
    ansi();
    return formLength(repr_->ansiForm);
}

const char* String::toUtf8() const {
    const char16_t* chars = c_str();
    const int n = length();
    if (n == 0) return "";
    if (formValid(repr_->utf8Form)) return repr_->utf8Form + kBytesOffset;
    const int count = utf16_to_utf8(chars, n, nullptr, 0);
    char* bytes = reserveForm(repr_->utf8Form, count);
    utf16_to_utf8(chars, n, bytes, count + 1);
    return sealForm(repr_->utf8Form, count);
}

int String::utf8_length() const {
    if (length() == 0) {
        (void)c_str();
        return 0;
    }
    toUtf8();
    return formLength(repr_->utf8Form);
}

}  // namespace Meridane::Util
