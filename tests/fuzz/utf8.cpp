// The one UTF-8 decoder (page text, .reg and hive files, settings): it never reads past the text, moves
// forward on success, stays put on failure, and gives only Unicode scalar values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t before = pos;
        const auto c = platform::decodeUtf8(text, pos);
        if (!c) {
            if (pos != before) std::abort();
            ++pos;   // a caller skips or refuses the byte
            continue;
        }
        if (pos <= before || pos - before > 4 || pos > text.size()) std::abort();
        if (*c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) std::abort();
    }
    // Strict text is exactly what the decoder accepts throughout, and it survives a round trip.
    const auto wide = platform::utf8ToWide(text);
    if (wide) {
        const auto again = platform::wideToUtf8(*wide);
        if (!again || *again != text) std::abort();
    }
    // Every byte has an ANSI character, and back.
    const auto ansi = platform::wideToAnsi(platform::ansiToWide(text));
    if (!ansi || *ansi != text) std::abort();
    return 0;
}
