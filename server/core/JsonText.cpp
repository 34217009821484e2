#include "server/core/JsonText.h"

#include "server/core/ByteScan.h"

namespace Server {
namespace {
// What a JSON string body escapes: control characters, the backslash and the quote.
struct JsonEscaped {
    static bool byte(unsigned char c) { return c < 0x20 || c == '\\' || c == '"'; }
#if defined(__SSE2__)
    static __m128i block(__m128i v) {
        using namespace ByteScan;
        return _mm_or_si128(control(v), _mm_or_si128(equal(v, '\\'), equal(v, '"')));
    }
#endif
};

// What a log line escapes: control characters, DEL and the backslash.
struct LogEscaped {
    static bool byte(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }
#if defined(__SSE2__)
    static __m128i block(__m128i v) {
        using namespace ByteScan;
        return _mm_or_si128(control(v), _mm_or_si128(equal(v, 0x7F), equal(v, '\\')));
    }
#endif
};

// Appends text with every byte of the set as prefix + two upper-case hex digits; the stretches between
// such bytes are copied whole.
template <class Set>
void appendEscaped(std::string& out, std::string_view text, std::string_view prefix) {
    static const char hex[] = "0123456789ABCDEF";
    const char* const end = text.data() + text.size();
    const char* run = text.data();
    for (;;) {
        const char* at = ByteScan::firstOf<Set>(run, end);
        out.append(run, static_cast<size_t>(at - run));
        if (at == end) return;
        const auto c = static_cast<unsigned char>(*at);
        out += prefix;
        const char digits[2] = {hex[c >> 4], hex[c & 0xF]};
        out.append(digits, 2);
        run = at + 1;
    }
}
}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) { appendEscaped<JsonEscaped>(out, text, "\\u00"); }

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendJsonEscaped(out, text);
    return out;
}

std::string logSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped<LogEscaped>(out, text, "\\x");
    return out;
}

}  // namespace Server
