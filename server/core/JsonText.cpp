#include "server/core/JsonText.h"

namespace Server {
namespace {
// Appends text with every byte the predicate picks as prefix + two upper-case hex digits. The stretches
// between such bytes are copied whole: a Base64 token has none, and goes in one copy.
template <class Picks>
void appendEscaped(std::string& out, std::string_view text, std::string_view prefix, Picks picks) {
    static const char hex[] = "0123456789ABCDEF";
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!picks(c)) continue;
        out.append(text.data() + runStart, i - runStart);
        out += prefix;
        const char digits[2] = {hex[c >> 4], hex[c & 0xF]};
        out.append(digits, 2);
        runStart = i + 1;
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

bool jsonPicks(unsigned char c) { return c < 0x20 || c == '\\' || c == '"'; }
bool logPicks(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }
}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) { appendEscaped(out, text, "\\u00", jsonPicks); }

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendJsonEscaped(out, text);
    return out;
}

std::string logSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, "\\x", logPicks);
    return out;
}

}  // namespace Server
