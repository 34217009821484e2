#include "server/core/JsonText.h"

namespace Server {
namespace {
// Every byte the predicate picks becomes prefix + two upper-case hex digits; the rest stays as it is.
template <class Picks>
std::string escapeBytes(std::string_view text, std::string_view prefix, Picks picks) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (picks(c)) {
            out += prefix;
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}
}  // namespace

std::string jsonEscape(std::string_view text) {
    return escapeBytes(text, "\\u00", [](unsigned char c) { return c < 0x20 || c == '\\' || c == '"'; });
}

std::string logSafe(std::string_view text) {
    return escapeBytes(text, "\\x", [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; });
}

}  // namespace Server
