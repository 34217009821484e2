// Writing .reg text: the inverse of the reader in RegText.cpp, so that an export imports back unchanged.
#include <cstdio>

#include "platform/base/CodePage.h"
#include "platform/registry/HiveFormat.h"
#include "platform/registry/RegText.h"
#include "platform/registry/RegistryCore.h"

namespace platform {
namespace {

// Gives two lower-case digits per byte with commas between: {1, 2, 255} becomes "01,02,ff". Empty
// data gives an empty string, so the line then ends right after the colon.
std::string hexList(const std::vector<uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// A key line holds the name up to the closing bracket of its line: no line breaks.
bool fitsOnALine(std::u16string_view name) {
    return name.find_first_of(u"\r\n") == std::u16string_view::npos;
}

// Appends the key's own block first and then recurses, so that a reader applying the lines in
// order meets a parent before its children. A failure deep in the tree leaves `out` half written.
LSTATUS exportKey(HKEY hive, const std::u16string& path, std::string& out) {
    const std::u16string full = regKeyName(hive, path);
    if (!fitsOnALine(full)) return ERROR_INVALID_DATA;
    HKEY raw = nullptr;
    // KEY_READ holds both rights the loops below depend on: KEY_QUERY_VALUE for valueAt and
    // KEY_ENUMERATE_SUB_KEYS for subkeyNameAt.
    if (LSTATUS e = RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &raw); e != ERROR_SUCCESS) return e;
    // Closes the key on every return below. It stays open during the recursion, so one handle is
    // held per level.
    struct Closer {
        HKEY key;
        ~Closer() { RegCloseKey(key); }
    } closer{raw};

    out += "\r\n[" + wideToUtf8(full).value_or(wideToAnsiLossy(full)) + "]\r\n";
    for (DWORD i = 0;; ++i) {
        registry::Value v;
        const DWORD e = registry::valueAt(raw, i, v);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
        out += v.name.empty() ? std::string("@") : registry::quoteText(v.name);
        out += '=' + regDataText(v.type, v.data) + "\r\n";
    }
    for (DWORD i = 0;; ++i) {
        std::u16string name;
        const DWORD e = registry::subkeyNameAt(raw, i, name);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
        // At the hive itself `path` is empty and the child's name stands alone, without a leading
        // backslash.
        if (LSTATUS s = exportKey(hive, path.empty() ? name : path + u"\\" + name, out); s != ERROR_SUCCESS)
            return s;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::optional<std::string> regFileText(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The mark is two bytes long, so an odd total means that the last unit is cut in half.
        if (bytes.size() % 2) return std::nullopt;
        std::u16string units;
        for (size_t i = 2; i < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return wideToUtf8(units);
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.remove_prefix(3);
    // The conversion serves only as a test for valid UTF-8; the bytes themselves are returned.
    if (!utf8ToWide(bytes)) return std::nullopt;
    return std::string(bytes);
}

// Data that does not fit the readable form of its type falls through to the hex form: a REG_SZ
// without terminator becomes hex(1):, a three-byte REG_DWORD hex(4):.
std::string regDataText(DWORD type, const std::vector<uint8_t>& data) {
    if (type == REG_SZ && registry::isTerminatedText(data)) {
        auto units = registry::unitsOf(data);
        units.pop_back();
        return registry::quoteText(units);
    }
    if (type == REG_DWORD && data.size() == 4) {
        // Low byte first: 0a 00 00 00 gives dword:0000000a. The top byte is widened to unsigned
        // before its shift, since from 0x80 on it would reach the sign bit of an int.
        const uint32_t n = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24);
        char buf[24];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(n));
        return buf;
    }
    if (type == REG_BINARY) return "hex:" + hexList(data);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
    return prefix + hexList(data);
}

// Collects the text in a local string, so `out` keeps its old content on failure.
LSTATUS exportRegText(HKEY hive, std::u16string_view path, std::string& out) {
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    std::u16string p(path);
    while (!p.empty() && p.back() == u'\\') p.pop_back();
    if (LSTATUS e = exportKey(hive, p, text); e != ERROR_SUCCESS) return e;
    out = std::move(text);
    return ERROR_SUCCESS;
}

}  // namespace platform
