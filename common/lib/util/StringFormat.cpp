#include <cstdarg>
#include <memory>

#include "common/lib/util/Exception.h"
#include "common/lib/util/String.h"
#include "common/lib/util/StringInternal.h"
#include "platform/base/TaskMemory.h"
#include "platform/base/WideFormat.h"

namespace Meridane::Util {

namespace {
struct TaskMemoryFree {
    void operator()(char16_t* p) const { platform::CoTaskMemFree(p); }
};
}  // namespace

void String::vformat(const char16_t* format, va_list args) {
    check_writable();
    // Each attempt formats into a fresh buffer, so arguments that point into this String stay readable,
    // and each takes its own copy of the arguments.
    int32_t capacity = repr_->capacity;
    for (;;) {
        std::unique_ptr<char16_t, TaskMemoryFree> buffer(
            static_cast<char16_t*>(detail::taskAlloc(static_cast<size_t>(capacity) * sizeof(char16_t))));
        va_list attempt;
        va_copy(attempt, args);
        const int written = platform::vsnwprintf(buffer.get(), static_cast<size_t>(capacity), format, attempt);
        va_end(attempt);
        if (written >= 0 && written < capacity) {
            buffer.get()[written] = 0;
            adopt_characters(buffer.release(), capacity, written + 1);
            return;
        }
        // -1, or a text that fills the buffer without room for the terminator: grow.
        if (written < -1) {
            // Not a matter of room: growing would never end.
            throw DebugException(u"Invalid format string", u"String::vformat", __LINE__, detail::kStringSource);
        }
        capacity = detail::grownCapacity(capacity, 2 * static_cast<int64_t>(capacity) + 1);
    }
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

}  // namespace Meridane::Util
