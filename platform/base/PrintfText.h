#pragma once
// The whole text of a printf format under the C library's own rules (WideFormat.h has the Microsoft rules
// that the catalog texts need).
#include <cstdarg>
#include <optional>
#include <string>

namespace platform {

// nullopt when the C library refuses the format or an argument. `args` is consumed.
std::optional<std::string> vprintfText(const char* format, va_list args);

}  // namespace platform
