/*
 * Expands printf-style formats under Microsoft rules, for both UTF-16 and narrow output, from one
 * template. `formatImpl` walks the format once, reading flags, width, precision and size before
 * the conversion letter, and takes its arguments in that same order. Numbers are handed to the C
 * library with a rebuilt specification, while text and characters are converted to the output's
 * width and padded here. The public functions differ in how they deliver the result: into a fixed
 * buffer with a return code, or as a string that is nullopt when the format is refused.
 */
#include "platform/base/WideFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/base/CodePage.h"

namespace platform {
namespace {

// Argument size named by the prefix. Long32 follows the Windows long, so it reads 32 bits even
// where the platform's long has 64.
enum class Size { Default, Char, Short, Long32, Long64, LongDouble, Pointer };

template <class C>
void appendAscii(std::basic_string<C>& out, const char* s, size_t n) {
    // The unsigned cast keeps a byte above 0x7F from being sign-extended into a 16-bit unit.
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(s[i]));
}

template <class C>
void pad(std::basic_string<C>& out, size_t count, C fill) {
    out.append(count, fill);
}

// Appends `text` honouring width, precision (a cut) and the '-' flag.
template <class C>
void appendText(std::basic_string<C>& out, std::basic_string_view<C> text, bool left, int width, int precision) {
    // Precision is applied before padding: "hello" with width 4 and precision 2 becomes two spaces
    // and "he". A negative precision means no cut.
    if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text = text.substr(0, precision);
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    if (!left && w > text.size()) pad(out, w - text.size(), C(' '));
    out.append(text);
    if (left && w > text.size()) pad(out, w - text.size(), C(' '));
}

template <class C>
std::basic_string<C> fromNarrow(const char* s) {
    if constexpr (sizeof(C) == 1) {
        return std::basic_string<C>(s);
    } else {
        return ansiToWide(s);
    }
}

template <class C>
std::basic_string<C> fromWide(const char16_t* s) {
    // Reads up to the first zero unit, so a zero character has to be restored by the caller.
    std::u16string_view v(s);
    if constexpr (sizeof(C) == 1) {
        return wideToAnsiLossy(v);
    } else {
        return std::u16string(v);
    }
}

// Returns false for a malformed or refused format. Consumes `ap`.
template <class C>
bool formatImpl(std::basic_string<C>& out, const C* f, va_list ap) {
    constexpr bool wideFormat = sizeof(C) == 2;
    while (*f) {
        if (*f != C('%')) {
            out.push_back(*f++);
            continue;
        }
        ++f;
        if (*f == C('%')) {
            out.push_back(C('%'));
            ++f;
            continue;
        }
        std::string flags;
        while (*f == C('-') || *f == C('+') || *f == C(' ') || *f == C('#') || *f == C('0')) {
            flags.push_back(static_cast<char>(*f));
            ++f;
        }
        int width = -1;
        if (*f == C('*')) {
            // A `*` takes its value from the arguments, ahead of the value to convert. A negative
            // width means left alignment: -8 becomes the '-' flag and 8.
            width = va_arg(ap, int);
            if (width < 0) {
                flags.push_back('-');
                width = -width;
            }
            ++f;
        } else {
            while (*f >= C('0') && *f <= C('9')) {
                // -1 marks a missing width, so the first digit starts from 0: "12" goes -1, 1, 12.
                // The cap is tested after every digit, long before the int could overflow.
                width = (width < 0 ? 0 : width) * 10 + (*f - C('0'));
                if (width > 1'000'000) return false;
                ++f;
            }
        }
        int precision = -1;
        if (*f == C('.')) {
            ++f;
            precision = 0;
            if (*f == C('*')) {
                // A negative value from the arguments acts as if no precision was given.
                precision = va_arg(ap, int);
                ++f;
            } else {
                while (*f >= C('0') && *f <= C('9')) {
                    precision = precision * 10 + (*f - C('0'));
                    if (precision > 1'000'000) return false;
                    ++f;
                }
            }
        }
        Size size = Size::Default;
        bool narrowArg = false, wideArg = false;   // explicit h / l|w on s and c
        if (*f == C('h')) {
            ++f;
            if (*f == C('h')) { size = Size::Char; ++f; }
            else size = Size::Short;
            narrowArg = true;
        } else if (*f == C('l')) {
            ++f;
            if (*f == C('l')) { size = Size::Long64; ++f; }
            else { size = Size::Long32; wideArg = true; }
        } else if (*f == C('w')) {
            ++f;
            wideArg = true;
        } else if (*f == C('L')) {
            ++f;
            size = Size::LongDouble;
        } else if (*f == C('I')) {
            ++f;
            if (f[0] == C('6') && f[1] == C('4')) { size = Size::Long64; f += 2; }
            else if (f[0] == C('3') && f[1] == C('2')) { size = Size::Long32; f += 2; }
            else size = Size::Pointer;
        } else if (*f == C('z') || *f == C('j') || *f == C('t')) {
            ++f;
            size = Size::Pointer;
        }
        const C conv = *f;
        // The format ended inside a conversion, as in "50%".
        if (!conv) return false;
        ++f;
        const bool left = flags.find('-') != std::string::npos;
        char spec[64];
        char buf[512];
        // Numbers are laid out by the C library with the same flags, width and precision.
        auto number = [&](char c, const char* lengthMod, auto value) -> bool {
            // With width 8 and precision 3, %f becomes "%*.*f" and both numbers are passed as
            // arguments, so their digits take no room in `spec`.
            std::snprintf(spec, sizeof spec, "%%%s%s%s%s%c", flags.c_str(), width >= 0 ? "*" : "",
                          precision >= 0 ? ".*" : "", lengthMod, c);
            auto print = [&](char* dst, size_t cap) {
                if (width >= 0 && precision >= 0) return std::snprintf(dst, cap, spec, width, precision, value);
                if (width >= 0) return std::snprintf(dst, cap, spec, width, value);
                if (precision >= 0) return std::snprintf(dst, cap, spec, precision, value);
                return std::snprintf(dst, cap, spec, value);
            };
            const int n = print(buf, sizeof buf);
            if (n < 0) return false;
            if (static_cast<size_t>(n) < sizeof buf) {
                appendAscii(out, buf, static_cast<size_t>(n));
            } else {
                // snprintf returned the full length without the zero, so the second run needs n +
                // 1 bytes, for example with a width of 600.
                std::string big(static_cast<size_t>(n) + 1, '\0');
                print(big.data(), big.size());
                appendAscii(out, big.data(), static_cast<size_t>(n));
            }
            return true;
        };
        switch (conv) {
            case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
                const bool isSigned = conv == 'd' || conv == 'i';
                long long sv = 0;
                unsigned long long uv = 0;
                switch (size) {
                    case Size::Long64: case Size::Pointer:
                        if (isSigned) sv = va_arg(ap, long long); else uv = va_arg(ap, unsigned long long);
                        break;
                    case Size::Char:
                        // Varargs promote small integers to int, so the value is read as one and
                        // then cut: 300 under %hhu prints 44.
                        if (isSigned) sv = static_cast<signed char>(va_arg(ap, int)); else uv = static_cast<unsigned char>(va_arg(ap, unsigned));
                        break;
                    case Size::Short:
                        if (isSigned) sv = static_cast<short>(va_arg(ap, int)); else uv = static_cast<unsigned short>(va_arg(ap, unsigned));
                        break;
                    default:   // int and Windows long are both 32 bits
                        if (isSigned) sv = static_cast<int32_t>(va_arg(ap, int)); else uv = static_cast<uint32_t>(va_arg(ap, unsigned));
                        break;
                }
                // By now the value is widened to 64 bits, so "ll" fits all sizes. Unsigned values
                // were cut first: %x of -1 at the default size still gives ffffffff.
                if (!(isSigned ? number(static_cast<char>(conv), "ll", sv) : number(static_cast<char>(conv), "ll", uv))) return false;
                break;
            }
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
                // A long double must be read as its own type even though it is printed as a
                // double, because it is passed differently.
                const double v = size == Size::LongDouble ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
                if (!number(static_cast<char>(conv), "", v)) return false;
                break;
            }
            case 'p': {
                const void* p = va_arg(ap, void*);
                // Sixteen upper-case digits without 0x: 0x1a2b prints as 0000000000001A2B. Flags
                // other than '-' and any precision have no effect.
                int n = std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
                std::basic_string<C> t;
                appendAscii(t, buf, static_cast<size_t>(n));
                appendText<C>(out, t, left, width, -1);
                break;
            }
            case 'c': case 'C': {
                // Wide format: %c wide, %C narrow. Narrow format: %c narrow, %C wide. h and l|w override.
                bool wide = (conv == 'c') == wideFormat;
                if (narrowArg) wide = false;
                if (wideArg) wide = true;
                const int v = va_arg(ap, int);
                std::basic_string<C> t;
                if (wide) {
                    const char16_t w = static_cast<char16_t>(v);
                    t = fromWide<C>(std::u16string(1, w).c_str());
                    // `fromWide` stops at a zero and returns nothing, so the one-character text is
                    // put back by hand.
                    if (w == 0) t = std::basic_string<C>(1, C(0));
                } else {
                    const char nc = static_cast<char>(v);
                    t = sizeof(C) == 1 ? std::basic_string<C>(1, static_cast<C>(nc)) : fromNarrow<C>(std::string(1, nc).c_str());
                    if (nc == 0) t = std::basic_string<C>(1, C(0));
                }
                appendText<C>(out, t, left, width, -1);
                break;
            }
            case 's': case 'S': {
                bool wide = (conv == 's') == wideFormat;
                if (narrowArg) wide = false;
                if (wideArg) wide = true;
                std::basic_string<C> t;
                if (wide) {
                    const char16_t* s = va_arg(ap, const char16_t*);
                    t = s ? fromWide<C>(s) : fromNarrow<C>("(null)");
                } else {
                    const char* s = va_arg(ap, const char*);
                    t = fromNarrow<C>(s ? s : "(null)");
                }
                // The cut counts units of the output, after conversion.
                appendText<C>(out, t, left, width, precision);
                break;
            }
            default:
                return false;   // %n and unknown conversions are refused
        }
    }
    return true;
}

}  // namespace

// Returns the length, -1 when the text was cut, or -2 when the format is null or refused; a
// refused format leaves the buffer untouched.
int vsnwprintf(char16_t* buffer, size_t capacity, const char16_t* format, va_list args) {
    if (!format) return -2;
    std::u16string out;
    if (!formatImpl(out, format, args)) return -2;
    // A text that fills the buffer exactly is a success without a terminator: 4 units into
    // capacity 4 return 4 and write no zero, so callers must go by the returned length.
    if (out.size() <= capacity) {
        std::memcpy(buffer, out.data(), out.size() * sizeof(char16_t));
        if (out.size() < capacity) buffer[out.size()] = 0;
        return static_cast<int>(out.size());
    }
    if (capacity > 0) {
        // A cut text is terminated: 6 units into capacity 4 leave 3 and a zero.
        std::memcpy(buffer, out.data(), (capacity - 1) * sizeof(char16_t));
        buffer[capacity - 1] = 0;
    }
    return -1;
}

namespace {
template <class C>
std::optional<std::basic_string<C>> vformatCopy(const C* format, va_list args) {
    if (!format) return std::nullopt;
    std::basic_string<C> out;
    va_list copy;
    // Formatting the copy leaves the caller's list unread, so it can be used again.
    va_copy(copy, args);
    const bool ok = formatImpl(out, format, copy);
    va_end(copy);
    if (!ok) return std::nullopt;
    return out;
}
}  // namespace

std::optional<std::u16string> vformatWide(const char16_t* format, va_list args) { return vformatCopy(format, args); }

std::optional<std::u16string> formatWide(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    auto r = vformatWide(format, args);
    va_end(args);
    return r;
}

std::optional<std::string> vformatNarrow(const char* format, va_list args) { return vformatCopy(format, args); }

std::optional<std::string> formatNarrow(const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto r = vformatNarrow(format, args);
    va_end(args);
    return r;
}

}  // namespace platform
