#include "server/core/JsonText.h"

namespace Server {
namespace {
constexpr size_t kBlock = 16;

// Whether a byte of the block at p is picked. The test has no early exit, so that the compiler checks the
// whole block at once; a long stretch without such bytes (a Base64 token) is passed over a block at a time.
template <class Picks>
bool blockPicks(const char* p, Picks picks) {
    unsigned char any = 0;
    for (size_t k = 0; k < kBlock; ++k) any |= picks(static_cast<unsigned char>(p[k]));
    return any != 0;
}

// The position of the first picked byte from `from` on, or the text's size.
template <class Picks>
size_t nextPicked(std::string_view text, size_t from, Picks picks) {
    while (text.size() - from >= kBlock && !blockPicks(text.data() + from, picks)) from += kBlock;
    while (from < text.size() && !picks(static_cast<unsigned char>(text[from]))) ++from;
    return from;
}

// Appends text with every byte the predicate picks as prefix + two upper-case hex digits; the stretches
// between such bytes are copied whole.
template <class Picks>
void appendEscaped(std::string& out, std::string_view text, std::string_view prefix, Picks picks) {
    static const char hex[] = "0123456789ABCDEF";
    size_t runStart = 0;
    for (;;) {
        const size_t at = nextPicked(text, runStart, picks);
        out.append(text.data() + runStart, at - runStart);
        if (at == text.size()) return;
        const auto c = static_cast<unsigned char>(text[at]);
        out += prefix;
        const char digits[2] = {hex[c >> 4], hex[c & 0xF]};
        out.append(digits, 2);
        runStart = at + 1;
    }
}

// Lambdas (each a type of its own, so inlined into the scan) of bitwise ors (which the block test needs to
// stay branch-free).
constexpr auto jsonPicks = [](unsigned char c) { return (c < 0x20) | (c == '\\') | (c == '"'); };
constexpr auto logPicks = [](unsigned char c) { return (c < 0x20) | (c == 0x7F) | (c == '\\'); };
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
