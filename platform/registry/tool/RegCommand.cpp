/*
 * Turns command-line words into one checked Command, and converts value data between the text a
 * user types and the bytes a hive stores. parseCommand sorts the arguments into options and
 * positional words, splits the key name, and passes the /t and /d text through parseAddType and
 * dataFromText. typeName and displayData go the other way, from a stored type and bytes to
 * printable text. A refusal at any step of parsing yields a message and no command.
 */
#include "platform/registry/tool/RegCommand.h"

#include <cctype>
#include <cstdio>

#include "platform/base/CodePage.h"
#include "platform/registry/HiveFormat.h"
#include "platform/registry/RegText.h"

namespace platform::regtool {
namespace {

std::string lower(std::string s) {
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for bytes of UTF-8 text.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct TypeEntry {
    DWORD type;
    const char* name;
};
// Used in both directions: typeName prints from it and parseAddType matches user input against it.
// A type added to kAddTypes must be listed here too, or its name would become a hexadecimal
// number.
constexpr TypeEntry kTypes[] = {
    {REG_NONE, "REG_NONE"},   {REG_SZ, "REG_SZ"},     {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},   {REG_MULTI_SZ, "REG_MULTI_SZ"}, {REG_QWORD, "REG_QWORD"},
};
// The types `add` writes.
constexpr DWORD kAddTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY};

// Matches without regard to case, so reg_sz and REG_SZ are the same; a type outside kAddTypes
// gives nullopt even if typeName knows it.
std::optional<DWORD> parseAddType(const std::string& text) {
    for (DWORD t : kAddTypes)
        if (lower(typeName(t)) == lower(text)) return t;
    return std::nullopt;
}

// Control characters are shown escaped, so that a value cannot drive the terminal.
std::string shown(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
            out += buf;
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The low half is then skipped so that it is not shown again as a
            // lone one.
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so a question mark stands
            // in for it.
            out += "?";
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace

// A type missing from the table is printed as its number, so 12 becomes 0xc.
std::string typeName(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(type));
    return buf;
}

// Data whose size does not fit its type falls through to the hexadecimal dump at the end: a
// REG_DWORD of the three bytes 01 02 03 is shown as 010203.
std::string displayData(DWORD type, const std::vector<uint8_t>& data) {
    char buf[32];
    if (type == REG_DWORD && data.size() == 4) {
        // The lowest byte is stored first, so 10 00 00 00 prints as 0x10. The top byte is widened
        // to unsigned before its shift, which could otherwise overflow a signed int.
        std::snprintf(buf, sizeof buf, "0x%x",
                      static_cast<unsigned>(data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24)));
        return buf;
    }
    if (type == REG_QWORD && data.size() == 8) {
        unsigned long long n = 0;
        // Runs from the highest byte down, since the last stored byte is the most significant.
        for (int i = 7; i >= 0; --i) n = (n << 8) | data[i];
        std::snprintf(buf, sizeof buf, "0x%llx", n);
        return buf;
    }
    if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && data.size() % 2 == 0) {
        // Ending zeros are stripped first, so that the terminators of a string list do not show up
        // as empty entries: a, 0, b, 0, 0 is displayed as a\0b.
        std::u16string text = registry::unitsOf(data);
        while (!text.empty() && text.back() == 0) text.pop_back();
        // A single string ends at its first zero; anything stored after it is not displayed.
        if (type != REG_MULTI_SZ) return shown(text.substr(0, text.find(u'\0')));
        std::string out;
        size_t start = 0;
        while (true) {
            const size_t end = text.find(u'\0', start);
            out += shown(std::u16string_view(text).substr(start, end == text.npos ? text.npos : end - start));
            if (end == text.npos) break;
            out += "\\0";
            start = end + 1;
        }
        return out;
    }
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<std::vector<uint8_t>> dataFromText(DWORD type, const std::string& text, std::string& why) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        auto wide = utf8ToWide(text);
        if (!wide) {
            why = "the data is not UTF-8 text";
            return std::nullopt;
        }
        return registry::storedText(*wide);
    }
    if (type == REG_DWORD) {
        // Needs at least one character after the prefix, so a bare 0x is read as decimal and
        // refused at the x.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string digits = hex ? text.substr(2) : text;
        uint64_t n = 0;
        // Ten digits are enough for 4294967295 and keep n within 64 bits even in base 16, where
        // the largest value is 2^40 - 1. Longer text is already refused here, whatever the loop
        // computes.
        bool ok = !digits.empty() && digits.size() <= 10;
        for (char c : digits) {
            const int d = hex ? registry::hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (d < 0) ok = false;
            else n = n * (hex ? 16 : 10) + static_cast<unsigned>(d);
        }
        // Ten digits can still be too large: 4294967296 passes the length check and is refused
        // here.
        if (!ok || n > 0xFFFFFFFFull) {
            why = "REG_DWORD data must be a number from 0 to 4294967295 (decimal, or hexadecimal after 0x)";
            return std::nullopt;
        }
        // Stored lowest byte first: 258 becomes 02 01 00 00.
        return std::vector<uint8_t>{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                    static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    }
    if (type == REG_BINARY) {
        std::vector<uint8_t> out;
        // An odd length fails before the loop starts, which keeps text[i + 1] within the text. The
        // example 01ff yields the bytes 1 and 255.
        bool ok = text.size() % 2 == 0;
        for (size_t i = 0; ok && i < text.size(); i += 2) {
            const int hi = registry::hexDigit(text[i]), lo = registry::hexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) ok = false;
            else out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        if (!ok) {
            why = "REG_BINARY data must be pairs of hexadecimal digits (for example 01ff)";
            return std::nullopt;
        }
        return out;
    }
    why = "unsupported type";
    return std::nullopt;
}

Parsed parseCommand(const std::vector<std::string>& args) {
    Parsed result;
    // Clears any command and sets the message, so the caller can tell the outcome by testing
    // command alone.
    auto fail = [&](std::string why) {
        result.command.reset();
        result.error = std::move(why);
        return result;
    };
    if (args.empty()) return fail("no operation given");
    Command c;
    const std::string op = lower(args[0]);
    if (op == "import") c.action = Action::import;
    else if (op == "export") c.action = Action::exportKey;
    else if (op == "query") c.action = Action::query;
    else if (op == "add") c.action = Action::add;
    else if (op == "delete") c.action = Action::remove;
    else return fail("unknown operation '" + args[0] + "'");

    std::vector<std::string> positional;
    std::optional<std::string> type, data;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options are a slash or dash and one letter, so that a path such as /tmp/x.reg stays a file name.
        const bool isOption =
            a.size() == 2 && (a[0] == '/' || a[0] == '-') && std::isalpha(static_cast<unsigned char>(a[1]));
        if (!isOption) {
            positional.push_back(a);
            continue;
        }
        const std::string name = lower(a.substr(1));
        // Takes the following word whatever it looks like and moves i past it. In /v /f, the /f is
        // therefore the value name and not the force option.
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // Each option is tied to the operations that accept it; with another operation it falls
        // through to the refusal in the last branch.
        if (name == "v" && (c.action == Action::query || c.action == Action::add || c.action == Action::remove)) {
            auto v = next();
            if (!v) return fail("/v needs a value name");
            auto wide = utf8ToWide(*v);
            if (!wide) return fail("the value name is not UTF-8 text");
            c.value = *wide;
        } else if (name == "t" && c.action == Action::add) {
            // The assignment is also the test: an empty optional means the option was the last
            // word. A repeated option replaces the earlier one.
            if (!(type = next())) return fail("/t needs a type");
        } else if (name == "d" && c.action == Action::add) {
            if (!(data = next())) return fail("/d needs data");
        } else if (name == "f" && (c.action == Action::add || c.action == Action::remove)) {
            c.force = true;
        } else if (name == "y" && c.action == Action::exportKey) {
            c.force = true;
        } else {
            return fail("option " + a + " is not known to " + op);
        }
    }

    const size_t wanted = c.action == Action::import ? 1 : c.action == Action::exportKey ? 2 : 1;
    if (positional.size() != wanted)
        return fail(op + (c.action == Action::import      ? " takes one file"
                          : c.action == Action::exportKey ? " takes a key and a file"
                                                          : " takes one key"));
    // Import leaves early because its keys come from the file, so there is no key name to split.
    if (c.action == Action::import) {
        c.file = positional[0];
        result.command = std::move(c);
        return result;
    }
    auto key = utf8ToWide(positional[0]);
    if (!key || !splitRegKeyName(*key, c.hive, c.keyPath))
        return fail("'" + positional[0] + "' does not start with HKLM, HKCU or HKCR (or their long names)");
    while (!c.keyPath.empty() && c.keyPath.back() == u'\\') c.keyPath.pop_back();
    c.keyName = *key;
    if (c.action == Action::exportKey) c.file = positional[1];
    // Only deleting the key itself is refused for a bare hive name; with /v, a value directly in
    // the hive's root can still be named.
    if (c.action == Action::remove && !c.value && c.keyPath.empty()) return fail("a whole hive cannot be deleted");
    if ((type || data) && !c.value) return fail("/t and /d go with /v NAME");
    if (c.action == Action::add && c.value) {
        // Without /v nothing is converted, and add only has a key to create. With it, the type
        // defaults to REG_SZ.
        c.type = REG_SZ;
        if (type) {
            auto t = parseAddType(*type);
            if (!t) return fail("type '" + *type + "' is not one of REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY");
            c.type = *t;
        }
        std::string why;
        // A REG_DWORD without /d is converted from "0" and so stores four zero bytes.
        auto bytes = dataFromText(c.type, data.value_or(c.type == REG_DWORD ? "0" : ""), why);
        if (!bytes) return fail(why);
        c.data = std::move(*bytes);
    }
    result.command = std::move(c);
    return result;
}

}  // namespace platform::regtool
