#pragma once
// printf-style formatting with the Microsoft rules the catalog texts are written for:
// in a wide format %s and %ls take a wide text, %S and %hs a narrow (ANSI) one, %c a wide character,
// %C a narrow one; %d/%i/%u/%x/%X/%o with h, l (32 bits), ll and I64 (64 bits), I32; %f %e %g %a %p %n is
// refused; width, precision, '*', and the flags "-+ #0". In a narrow format %s is narrow and %S wide.
#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// _vsnwprintf semantics: writes at most `capacity` units; returns the number written without the
// terminator, or -1 when it does not fit (the buffer holds a cut result, terminated when capacity > 0).
// -2 for a malformed format. `args` is consumed: callers retrying must pass a fresh va_copy.
int vsnwprintf(char16_t* buffer, size_t capacity, const char16_t* format, va_list args);
// The whole result, or nullopt for a malformed format.
std::optional<std::u16string> vformatWide(const char16_t* format, va_list args);
std::optional<std::u16string> formatWide(const char16_t* format, ...);

// Narrow counterpart with the same rules (%S is a wide text), for ANSI catalog texts.
std::optional<std::string> vformatNarrow(const char* format, va_list args);
std::optional<std::string> formatNarrow(const char* format, ...);

}  // namespace platform
