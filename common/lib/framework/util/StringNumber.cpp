// Decimal text of a 32-bit value, and wcstol-style parsing with 32-bit limits.
#include <cstdint>
#include <string>

#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

namespace {

int digitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    // Lies above the highest base, 36, so any other unit ends the digit loop.
    return 99;
}

}  // namespace

// The unsigned casts keep the low 32 bits, so 2147483648 becomes "-2147483648" where long has 64
// bits.
String String::from_long(long value) {
    // The framework's long is 32 bits wide.
    const auto v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
    const std::string digits = std::to_string(v);
    return String(digits.c_str());
}

int32_t String::to_long(int base, int* stop) const {
    const char16_t* p = c_str();
    const int len = length();
    if (stop) *stop = 0;
    if (base != 0 && (base < 2 || base > 36)) return 0;
    int i = 0;
    while (i < len && isWideSpace(p[i])) ++i;
    bool negative = false;
    if (i < len && (p[i] == u'+' || p[i] == u'-')) negative = p[i++] == u'-';
    const bool hexPrefix = i + 1 < len && p[i] == u'0' && (p[i + 1] == u'x' || p[i + 1] == u'X');
    // The prefix is skipped only when a hex digit follows. Otherwise "0xg" parses as the single
    // digit 0, and *stop is 1, the position of the x.
    if ((base == 0 || base == 16) && hexPrefix && i + 2 < len && digitValue(p[i + 2]) < 16) {
        base = 16;
        i += 2;
    } else if (base == 0) {
        // The leading zero is not skipped, so a lone "0" still counts as a digit; "010" gives 8.
        base = (i < len && p[i] == u'0') ? 8 : 10;
    }
    const int firstDigit = i;
    const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    uint64_t value = 0;
    while (i < len && digitValue(p[i]) < base) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitValue(p[i]));
        // Holding value at the limit keeps the next multiplication within 64 bits, and later
        // digits are still consumed so that *stop lands after them. "2147483648" gives 2147483647.
        if (value > limit) value = limit;  // saturates as wcstol does
        ++i;
    }
    if (i == firstDigit) return 0;
    if (stop) *stop = i;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

}  // namespace Korvath::Util
