/*
 * Formats a narrow line, cuts it to a fixed limit and logs it; a text that cannot be formatted is
 * dropped silently.
 */
#include "common/lib/framework/util/Trace.h"

#include <cstdarg>
#include <string>

#include "common/lib/framework/util/Logger.h"
#include "platform/base/WideFormat.h"

namespace Korvath::Util {

void trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto text = platform::vformatNarrow(format, args);
    va_end(args);
    if (!text) return;
    constexpr size_t kLimit = 511;  // a 512-byte buffer with its terminator; longer texts are cut
    if (text->size() > kLimit) text->resize(kLimit);
    String line(text->c_str(), static_cast<int>(text->size()));
    // The emptiness test must come first, because last_unit() throws for an empty String.
    if (!line.is_empty() && line.last_unit() == u'\n') line.erase(line.length() - 1, 1);
    // Passing the line through %s keeps percent signs in it from being read as a format again.
    getLogger(String(u"trace")).debug(u"%s", line.c_str());
}

}  // namespace Korvath::Util
