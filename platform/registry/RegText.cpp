/*
 * Turns .reg-style text into a list of operations and carries them out through the registry calls.
 * importRegText parses the whole text before it applies anything, and a bad line empties the list,
 * so a syntax error changes nothing. Applying is not a transaction: the first failing call ends
 * the run, and the operations before it stay done. Each operation carries its own hive and path,
 * so applying needs no current key.
 */
#include "platform/registry/RegText.h"

#include <memory>

#include "platform/base/Text.h"
#include "platform/registry/HiveFormat.h"

namespace platform {
namespace {

// Lets applyRegText return early on an error without leaking the open key.
struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

struct HiveName {
    std::u16string_view name;
    HKEY hive;
};
// The long name stands before the short one because regKeyName takes the first entry with a
// matching handle.
const HiveName kHiveNames[] = {
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKLM", HKEY_LOCAL_MACHINE},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {u"HKCR", HKEY_CLASSES_ROOT},
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Quotes and backslashes are escaped first so that they come back unchanged: HKLM\A is wrapped as
// "HKLM\\A" and read as HKLM\A. Text the reader refuses comes out empty, which parseRegText then
// reports as an unknown hive.
std::u16string utf8Text(std::string_view s) {
    // Quoting and unquoting reuses the hive file's strict UTF-8 reader.
    std::string quoted = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    size_t pos = 0;
    auto text = registry::unquoteText(quoted, pos);
    return text ? *text : std::u16string();
}

// Appends the bytes of a comma-separated list, with blanks allowed around each. "01, ff" appends 1
// and 255; "1,2" fails because a byte needs two digits, and "01," fails because a comma needs a
// byte after it. An empty list is valid and gives data of length zero.
bool parseHexList(std::string_view s, std::vector<uint8_t>& out) {
    s = trim(s);
    if (s.empty()) return true;
    size_t pos = 0;
    while (true) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
        if (pos + 2 > s.size()) return false;
        const int hi = registry::hexDigit(s[pos]), lo = registry::hexDigit(s[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        pos += 2;
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
        if (pos == s.size()) return true;
        if (s[pos] != ',') return false;
        ++pos;
    }
}

// Parses the data after '='; sets the operation's kind, type and data. Empty text on success.
std::string parseData(std::string_view data, RegTextOperation& op) {
    data = trim(data);
    if (data == "-") {
        op.kind = RegTextOperation::Kind::deleteValue;
        return {};
    }
    op.kind = RegTextOperation::Kind::setValue;
    if (!data.empty() && data.front() == '"') {
        size_t pos = 0;
        auto text = registry::unquoteText(data, pos);
        // The closing quote must be the last character, so anything written after the text is an
        // error.
        if (!text || pos != data.size()) return "bad text value";
        op.type = REG_SZ;
        op.data = registry::storedText(*text);
        return {};
    }
    if (data.rfind("dword:", 0) == 0) {
        const auto digits = data.substr(6);
        // Eight digits fill 32 bits, so the multiplication below cannot overflow. dword:1f gives 1
        // * 16 + 15 = 31.
        if (digits.empty() || digits.size() > 8) return "bad dword value";
        uint32_t n = 0;
        for (char c : digits) {
            const int d = registry::hexDigit(c);
            if (d < 0) return "bad dword value";
            n = n * 16 + static_cast<uint32_t>(d);
        }
        op.type = REG_DWORD;
        // The low byte goes first: 31 is stored as 1f 00 00 00.
        for (int i = 0; i < 4; ++i) op.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return {};
    }
    if (data.rfind("hex", 0) == 0) {
        const size_t colon = data.find(':');
        if (colon == std::string_view::npos) return "bad hex value";
        // What stands between "hex" and the colon is empty for binary data or a hexadecimal type
        // in parentheses: hex(a): gives type 10.
        const auto kind = data.substr(3, colon - 3);
        op.type = REG_BINARY;
        if (!kind.empty()) {
            if (kind.size() < 3 || kind.size() > 10 || kind.front() != '(' || kind.back() != ')')
                return "bad hex type";   // at most eight digits: a type is 32 bits
            uint32_t t = 0;
            for (char c : kind.substr(1, kind.size() - 2)) {
                const int d = registry::hexDigit(c);
                if (d < 0) return "bad hex type";
                t = t * 16 + static_cast<uint32_t>(d);
            }
            op.type = t;
        }
        if (!parseHexList(data.substr(colon + 1), op.data)) return "bad hex bytes";
        return {};
    }
    return "unknown value form";
}

}  // namespace

RegTextParse parseRegText(std::string_view text) {
    RegTextParse result;
    // A UTF-8 byte order mark left in place would keep the first line from matching a header.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    HKEY hive = nullptr;
    std::u16string keyPath;
    bool keyOpen = false;   // values may follow
    bool first = true;
    size_t pos = 0, lineNo = 0;
    while (pos < text.size()) {
        // Gather one logical line, joining lines that end in a backslash.
        std::string line;
        // Errors name the first line of a joined group, even when the mistake is in a later one.
        const size_t startLine = lineNo + 1;
        while (pos < text.size()) {
            const size_t end = text.find('\n', pos);
            std::string_view raw = text.substr(pos, end == text.npos ? text.npos : end - pos);
            pos = end == text.npos ? text.size() : end + 1;
            ++lineNo;
            raw = trim(raw);
            // Each piece is trimmed before joining, so "hex:01,\" and an indented "02" become
            // "hex:01,02". Lines starting with '[' are exempt: a key missing its bracket after a
            // backslash fails by itself instead of swallowing the next line.
            if (!raw.empty() && raw.back() == '\\' && raw.front() != '[') {
                line.append(raw.substr(0, raw.size() - 1));
                continue;
            }
            line.append(raw);
            break;
        }
        const std::string_view l = trim(line);
        auto fail = [&](const std::string& why) {
            result.error = "line " + std::to_string(startLine) + ": " + why;
            result.operations.clear();
            return result;
        };
        if (l.empty() || l.front() == ';') continue;
        // The header is optional and accepted only as the first line that is neither blank nor a
        // comment; further down it is refused like any unknown line.
        if (first) {
            first = false;
            if (l.rfind("Windows Registry Editor", 0) == 0 || l.rfind("REGEDIT4", 0) == 0) continue;
        }
        if (l.front() == '[') {
            if (l.back() != ']') return fail("unterminated key");
            std::string_view inner = l.substr(1, l.size() - 2);
            const bool remove = !inner.empty() && inner.front() == '-';
            if (remove) inner.remove_prefix(1);
            const std::u16string full = utf8Text(inner);
            if (!splitRegKeyName(full, hive, keyPath)) return fail("unknown hive");
            RegTextOperation op;
            op.kind = remove ? RegTextOperation::Kind::deleteKey : RegTextOperation::Kind::createKey;
            op.hive = hive;
            op.keyPath = keyPath;
            // Both [-HKLM] and [-HKLM\] give an empty path and stop here.
            if (remove && keyPath.empty()) return fail("a whole hive cannot be deleted");
            result.operations.push_back(std::move(op));
            // After a deletion no key is open, so a value line that follows is an error and does
            // not bring the key back.
            keyOpen = !remove;
            continue;
        }
        if (!keyOpen) return fail("value outside a key");
        RegTextOperation op;
        op.hive = hive;
        op.keyPath = keyPath;
        size_t eq;
        // '@' is the key's default value: valueName stays empty.
        if (l.front() == '@') {
            eq = 1;
        } else if (l.front() == '"') {
            size_t p = 0;
            auto name = registry::unquoteText(l, p);
            if (!name) return fail("bad value name");
            op.valueName = std::move(*name);
            eq = p;
        } else {
            return fail("unrecognised line");
        }
        while (eq < l.size() && (l[eq] == ' ' || l[eq] == '\t')) ++eq;
        if (eq >= l.size() || l[eq] != '=') return fail("'=' expected");
        if (auto why = parseData(l.substr(eq + 1), op); !why.empty()) return fail(why);
        result.operations.push_back(std::move(op));
    }
    return result;
}

LSTATUS applyRegText(const std::vector<RegTextOperation>& operations) {
    for (const auto& op : operations) {
        using Kind = RegTextOperation::Kind;
        if (op.kind == Kind::deleteKey) {
            const DWORD e = SHDeleteKeyW(op.hive, op.keyPath.c_str());
            // A key already gone counts as deleted, so the same text can be applied again.
            if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
                return static_cast<LSTATUS>(e);
            continue;
        }
        // This opens the key or creates it, which completes a createKey operation; value
        // operations go on with the handle.
        HKEY raw = nullptr;
        if (LSTATUS e = RegCreateKeyExW(op.hive, op.keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &raw, nullptr);
            e != ERROR_SUCCESS)
            return e;
        UniqueKey key(raw);
        LSTATUS e = ERROR_SUCCESS;
        if (op.kind == Kind::setValue) {
            // The size is in bytes and, for quoted text, includes the terminating zero that
            // storedText added.
            e = RegSetValueExW(raw, op.valueName.c_str(), 0, op.type, op.data.data(),
                               static_cast<DWORD>(op.data.size()));
        } else if (op.kind == Kind::deleteValue) {
            e = RegDeleteValueW(raw, op.valueName.c_str());
            if (e == ERROR_FILE_NOT_FOUND) e = ERROR_SUCCESS;
        }
        if (e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
}

// Cuts at the first backslash, so hklm\Software\A gives HKEY_LOCAL_MACHINE and Software\A, and a
// bare hive name gives an empty path. On failure hive is null and path keeps its old content.
bool splitRegKeyName(std::u16string_view name, HKEY& hive, std::u16string& path) {
    const size_t slash = name.find(u'\\');
    const std::u16string_view hiveName = name.substr(0, slash);
    hive = nullptr;
    for (const auto& h : kHiveNames)
        if (u16icmp(h.name, hiveName) == 0) hive = h.hive;
    if (!hive) return false;
    path = slash == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(slash + 1));
    return true;
}

// Puts back together what splitRegKeyName took apart, with the long hive name; an empty path adds
// no backslash.
std::u16string regKeyName(HKEY hive, std::u16string_view path) {
    std::u16string name;
    for (const auto& h : kHiveNames)
        if (h.hive == hive) {
            name = h.name;
            break;
        }
    if (!path.empty()) name.append(u"\\").append(path);
    return name;
}

// An empty result means success. Otherwise it is the parser's message with its line number, or the
// code of the registry call that failed.
std::string importRegText(std::string_view text) {
    const RegTextParse parsed = parseRegText(text);
    if (!parsed.error.empty()) return parsed.error;
    if (LSTATUS e = applyRegText(parsed.operations); e != ERROR_SUCCESS)
        return "registry error " + std::to_string(e);
    return {};
}

}  // namespace platform
