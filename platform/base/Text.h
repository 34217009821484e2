#pragma once
// Helpers on zero-terminated UTF-16 text (glibc's wide functions are never used on char16_t).
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {
size_t u16len(const char16_t* s);
int u16cmp(const char16_t* a, const char16_t* b);
// Case-insensitive comparison of the ASCII and Latin-1 letters, as the registry and store names need.
int u16icmp(std::u16string_view a, std::u16string_view b);
char16_t u16upper(char16_t c);
char16_t u16lower(char16_t c);
// ASCII text to UTF-16, for literals built at run time.
std::u16string fromAscii(std::string_view ascii);
}  // namespace platform
