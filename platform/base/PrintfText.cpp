/*
 * Formats in two passes, one to measure and one to write.
 */
#include "platform/base/PrintfText.h"

#include <cstdio>

namespace platform {

std::optional<std::string> vprintfText(const char* format, va_list args) {
    va_list probe;
    // The measuring pass uses up its list, so it gets a copy.
    va_copy(probe, args);
    const int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (n < 0) return std::nullopt;
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace platform
