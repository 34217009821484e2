/*
 * Converts a registry tree to and from line-based text: a header, then for each key a line with
 * its full path followed by its denial and values, and an end line with counts. serializeHive
 * walks the tree depth first through writeKey; parseHive splits each line into tokens and applies
 * it to the key named last. Text goes through quoteText and back through unquoteText, other data
 * through payload and parsePayload, and each pair must change together or written files no longer
 * read back.
 */
#include "platform/registry/HiveFormat.h"

#include <charconv>
#include <cstdio>

#include "platform/base/CodePage.h"
#include "platform/registry/Registry.h"

namespace platform::registry {
namespace {

// parseHive compares the whole line with this text, so a changed header makes every file written
// before it unreadable.
constexpr std::string_view kHeader = "meridane-registry-hive 2";
constexpr std::string_view kEnd = "end";

void appendEscape(std::string& out, char16_t unit) {
    // An escape is six characters and a terminator, which fits in eight.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
    out += buf;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

struct TypeName {
    DWORD type;
    std::string_view name;
};
// These names are stored in the files. A renamed one would match neither the table nor a number in
// parseType, and the whole hive would be refused.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "none"},   {REG_SZ, "sz"},     {REG_EXPAND_SZ, "expand_sz"},      {REG_BINARY, "binary"},
    {REG_DWORD, "dword"}, {REG_LINK, "link"}, {REG_DWORD_BIG_ENDIAN, "dword_be"}, {REG_MULTI_SZ, "multi_sz"},
    {REG_QWORD, "qword"},
};

std::string typeToken(DWORD type) {
    for (const auto& t : kTypeNames)
        if (t.type == type) return std::string(t.name);
    // A type without a name is kept as its decimal number, 200 as "200", which parseType reads
    // back.
    return std::to_string(type);
}

std::optional<DWORD> parseType(std::string_view token) {
    for (const auto& t : kTypeNames)
        if (t.name == token) return t.type;
    DWORD v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // The number must fill the token and fit a DWORD: "12x" stops before the x and is refused, as
    // is a value out of range.
    if (ec != std::errc() || end != token.data() + token.size() || token.empty()) return std::nullopt;
    return v;
}

// Decides whether a value can be quoted. Reading adds a terminator back, so text stored without
// one, or with an odd number of bytes, has to go out as hex to return byte for byte.
bool storedAsText(const Value& v) {
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ && v.type != REG_LINK) return false;
    return isTerminatedText(v.data);
}

std::string payload(const Value& v) {
    if (storedAsText(v)) {
        auto units = unitsOf(v.data);
        units.pop_back();
        return quoteText(units);
    }
    static const char* digits = "0123456789abcdef";
    // A REG_DWORD whose data is not four bytes long falls through to hex, which keeps its bytes as
    // they are.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        // The data is little-endian: 01 02 00 00 becomes dword:00000201. The top byte is widened
        // first, since shifting 0x80 or more by 24 would overflow int.
        const uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t(v.data[3]) << 24);
        char buf[24];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(n));
        return buf;
    }
    std::string out = "hex:";
    for (uint8_t b : v.data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

struct Counts {
    size_t keys = 0, values = 0;
};

// Used for writing and for checking, so both agree on the form. A root with one subkey and three
// values in total ends with "end 2 3", as the root counts as a key.
std::string endLine(const Counts& counts) {
    return std::string(kEnd) + ' ' + std::to_string(counts.keys) + ' ' + std::to_string(counts.values);
}

// Writes a key and then its subkeys. The path holds views of the names from below the root down to
// this key, so the tree must not change meanwhile; for the root it is empty and the line is a bare
// "key".
void writeKey(std::string& out, const Key& key, std::vector<std::u16string_view>& path, Counts& counts) {
    ++counts.keys;
    counts.values += key.values.size();
    out += "key";
    for (auto part : path) {
        out += ' ';
        out += quoteText(part);
    }
    out += '\n';
    // No line means no denial. It follows the key line because the parser applies it to the
    // current key.
    if (key.denial != Denial::none) out += key.denial == Denial::all ? "deny all\n" : "deny write\n";
    for (const auto& v : key.values) {
        out += "value " + quoteText(v.name) + ' ' + typeToken(v.type) + ' ' + payload(v) + '\n';
    }
    for (const auto& sub : key.subkeys) {
        path.push_back(sub->name);
        writeKey(out, *sub, path, counts);
        path.pop_back();
    }
}

// A line split into quoted texts and bare words.
struct Token {
    // Kept apart from the text so that a quoted "key" is never taken for the bare word that starts
    // a line.
    bool quoted = false;
    std::u16string text;   // quoted
    std::string word;      // bare
};

std::optional<std::vector<Token>> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos] == ' ' || line[pos] == '\t') {
            ++pos;
            continue;
        }
        Token t;
        if (line[pos] == '"') {
            // Leaves pos behind the closing quote. Blanks inside the quotes belong to the text,
            // which is why the line cannot simply be split at blanks.
            auto text = unquoteText(line, pos);
            if (!text) return std::nullopt;
            t.quoted = true;
            t.text = std::move(*text);
        } else {
            const size_t end = line.find_first_of(" \t", pos);
            t.word = std::string(line.substr(pos, end == line.npos ? line.npos : end - pos));
            pos = end == line.npos ? line.size() : end;
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

std::optional<std::vector<uint8_t>> parsePayload(const Token& t) {
    std::vector<uint8_t> data;
    if (t.quoted) return storedText(t.text);
    const std::string_view w = t.word;
    // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
    if (w.rfind("dword:", 0) == 0) {
        const auto digits = w.substr(6);
        uint32_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
        // Exactly eight hex digits, as payload writes them; a shorter number is refused rather
        // than padded.
        if (digits.size() != 8 || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return data;
    }
    if (w.rfind("hex:", 0) == 0) {
        const auto digits = w.substr(4);
        // Two digits make a byte, so an odd count is refused. "hex:" with nothing after it is a
        // value with empty data.
        if (digits.size() % 2) return std::nullopt;
        for (size_t i = 0; i < digits.size(); i += 2) {
            const int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            data.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        return data;
    }
    return std::nullopt;
}

}  // namespace

// Joins little-endian byte pairs into UTF-16 units. An odd last byte is dropped, so a caller that
// must not lose it checks the size first, as storedAsText does.
std::u16string unitsOf(const std::vector<uint8_t>& d) {
    std::u16string s;
    for (size_t i = 0; i + 1 < d.size(); i += 2) s.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
    return s;
}

// The inverse of unitsOf, plus a terminator: empty text becomes two zero bytes.
std::vector<uint8_t> storedText(std::u16string_view text) {
    std::vector<uint8_t> data;
    data.reserve(text.size() * 2 + 2);
    for (char16_t u : text) {
        data.push_back(static_cast<uint8_t>(u & 0xFF));
        data.push_back(static_cast<uint8_t>(u >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

bool isTerminatedText(const std::vector<uint8_t>& d) {
    return d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes control characters, line breaks among them, because parseHive cuts the file at '\n'
// before it looks at quotes; a raw break inside a name or value would split its line.
std::string quoteText(std::u16string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u == u'"' || u == u'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(u));
        } else if (u < 0x20 || u == 0x7F) {
            appendEscape(out, u);
        } else if (isHigh(u) && i + 1 < text.size() && isLow(text[i + 1])) {
            // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The low half is then skipped.
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            // A surrogate without its partner has no UTF-8 form; escaped, it comes back as the
            // same unit.
            appendEscape(out, u);
        } else {
            appendUtf8(out, u);
        }
    }
    out.push_back('"');
    return out;
}

// Reads one quoted text starting at pos. On success pos is just behind the closing quote; on
// failure it may stand anywhere in the text, so the caller has to give up on the line.
std::optional<std::u16string> unquoteText(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    ++pos;
    std::u16string out;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (pos + 1 >= text.size()) return std::nullopt;
            const char e = text[pos + 1];
            if (e == '\\' || e == '"') {
                out.push_back(static_cast<char16_t>(e));
                pos += 2;
                continue;
            }
            // The six characters from the backslash on must all be present; a shortened escape is
            // refused below. The unit is stored as it is, with no check for surrogate pairs, so
            // that lone ones survive.
            if (e == 'u' && pos + 6 <= text.size()) {
                unsigned v = 0;
                for (size_t i = pos + 2; i < pos + 6; ++i) {
                    const int d = hexDigit(text[i]);
                    if (d < 0) return std::nullopt;
                    v = v * 16 + static_cast<unsigned>(d);
                }
                out.push_back(static_cast<char16_t>(v));
                pos += 6;
                continue;
            }
            return std::nullopt;
        }
        // The loop relies on decodeUtf8 to move pos past the character.
        const auto cp = decodeUtf8(text, pos);
        if (!cp) return std::nullopt;
        appendCodePoint(out, *cp);
    }
    // The text ended before its closing quote.
    return std::nullopt;
}

std::string serializeHive(const Key& root) {
    std::string out(kHeader);
    out += '\n';
    std::vector<std::u16string_view> path;
    Counts counts;
    writeKey(out, root, path, counts);
    out += endLine(counts);
    out += '\n';
    return out;
}

std::optional<Key> parseHive(std::string_view text) {
    // The last line counts the keys and values, so that a file cut short (even at a line boundary) is
    // refused instead of read as a smaller hive that the next write would make permanent.
    Key root;
    // Stays null until the first key line, so a denial or value before it is refused.
    Key* current = nullptr;
    size_t pos = 0;
    bool headerSeen = false, endSeen = false;
    Counts counts;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == text.npos ? text.npos : end - pos);
        pos = end == text.npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines and comments may stand anywhere, even before the header or after the end
        // line, and are not counted.
        if (line.empty() || line.front() == '#') continue;
        if (endSeen) return std::nullopt;
        if (!headerSeen) {
            if (line != kHeader) return std::nullopt;
            headerSeen = true;
            continue;
        }
        const auto tokens = tokenize(line);
        if (!tokens || tokens->empty() || (*tokens)[0].quoted) return std::nullopt;
        const std::string& kind = (*tokens)[0].word;
        if (kind == "key") {
            ++counts.keys;
            current = &root;
            // The tokens after "key" are the path, so their number is the depth; it is checked
            // before a subkey is made.
            if (tokens->size() - 1 > kMaxKeyDepth) return std::nullopt;
            for (size_t i = 1; i < tokens->size(); ++i) {
                const Token& t = (*tokens)[i];
                if (!t.quoted || t.text.empty() || t.text.size() > kMaxKeyNameLength ||
                    t.text.find(u'\\') != std::u16string::npos)
                    return std::nullopt;
                // Walks down from the root, making missing keys on the way, so a parent need not
                // have been listed first. The count is of key lines: a parent made here adds
                // nothing, and a repeated path counts again.
                Key* next = current->findSubkey(t.text);
                current = next ? next : &current->addSubkey(t.text);
            }
        } else if (kind == "deny") {
            if (!current || tokens->size() != 2) return std::nullopt;
            const std::string& what = (*tokens)[1].word;
            if (what == "all") current->denial = Denial::all;
            else if (what == "write") current->denial = Denial::write;
            else return std::nullopt;
        } else if (kind == "value") {
            // The word "value", a quoted name, a bare type and the payload; fewer or more tokens
            // are refused.
            if (!current || tokens->size() != 4 || !(*tokens)[1].quoted || (*tokens)[2].quoted) return std::nullopt;
            const auto type = parseType((*tokens)[2].word);
            auto data = parsePayload((*tokens)[3]);
            if (!type || !data) return std::nullopt;
            ++counts.values;
            current->setValue((*tokens)[1].text, *type, std::move(*data));
        } else if (kind == kEnd) {
            // Compares the line itself, not parsed numbers, so extra blanks or leading zeros fail
            // as well as a wrong count.
            if (line != endLine(counts)) return std::nullopt;
            endSeen = true;
        } else {
            return std::nullopt;
        }
    }
    // Empty text also ends here and is refused: even a hive without values has a header, a root
    // line and an end line.
    if (!endSeen) return std::nullopt;
    return root;
}

}  // namespace platform::registry
