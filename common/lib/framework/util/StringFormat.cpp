// printf-style formatting into a String (Microsoft wide-format rules: %s wide, %S narrow, %ld 32 bits).
#include <cstdarg>
#include <stdexcept>
#include <string>

#include "common/lib/framework/util/String.h"
#include "platform/base/WideFormat.h"

namespace Korvath::Util {

void String::vformat(const char16_t* format, va_list args) {
    // Format aside and assign: the format or an argument may point into this String's own buffer.
    va_list copy;
    va_copy(copy, args);
    const auto text = platform::vformatWide(format, copy);
    va_end(copy);
    if (!text) throw std::invalid_argument("malformed format");
    assign(text->data(), static_cast<int>(text->size()));
}

void String::format(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        vformat(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

String String::formatted(const char16_t* format, ...) {
    String result;
    va_list args;
    va_start(args, format);
    try {
        result.vformat(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

}  // namespace Korvath::Util
