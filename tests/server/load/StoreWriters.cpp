/*
 * Produces registry values and cache contents that can be checked after several writers have
 * shared a store. Each text follows from its writer and step alone, plus a size for cache content,
 * so a reader needs no record of what was written. valueIn() reads a loaded hive directly, not
 * through the registry calls writeUserValue() uses.
 */
#include "tests/server/load/StoreWriters.h"

#include <cstdio>

#include "platform/registry/Registry.h"

namespace loadtest {

std::string valueText(int writer, int step) {
    return "writer " + std::to_string(writer) + " step " + std::to_string(step) + " " + std::string(200, 'a' + writer % 26);
}

bool writeUserValue(const std::string& keyPath, const std::string& name, const std::string& text) {
    platform::HKEY key = nullptr;
    if (platform::RegCreateKeyExA(platform::HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr,
                                  platform::REG_OPTION_NON_VOLATILE, platform::KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr) != 0)
        return false;
    // The size passed counts the terminating null: "abc" goes in as 4 bytes.
    const bool ok = platform::RegSetValueExA(key, name.c_str(), 0, platform::REG_SZ,
                                             reinterpret_cast<const platform::BYTE*>(text.c_str()),
                                             static_cast<platform::DWORD>(text.size() + 1)) == 0;
    platform::RegCloseKey(key);
    return ok;
}

namespace {
std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }
}  // namespace

std::optional<std::string> valueIn(platform::registry::Key& hive, const std::string& keyPath, const std::string& name) {
    const auto path = platform::registry::splitKeyPath(ascii16(keyPath));
    if (!path) return std::nullopt;
    const platform::registry::Lookup found = platform::registry::lookup(hive, *path);
    if (!found.key) return std::nullopt;
    const platform::registry::Value* value = found.key->findValue(ascii16(name));
    if (!value || value->type != platform::REG_SZ) return std::nullopt;
    std::string text;
    // Units are two bytes, low byte first: 41 00 gives 'A'. A zero unit ends the text, and an odd
    // last byte is ignored.
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const unsigned unit = value->data[i] | (value->data[i + 1] << 8);
        if (unit == 0) break;
        text.push_back(static_cast<char>(unit));
    }
    return text;
}

std::string cacheContent(int writer, int step, size_t size) {
    char header[64];
    std::snprintf(header, sizeof header, "%04d %06d %010zu|", writer, step, size);
    std::string out(header);
    const char fill = static_cast<char>('A' + (writer * 7 + step) % 26);
    // A size below the header's length never cuts the header. Writer 3, step 5, size 100 gives
    // "0003 000005 0000000100|" and 77 times 'A', since (3 * 7 + 5) % 26 is 0.
    out.resize(size < out.size() ? out.size() : size, fill);
    return out;
}

bool wholeCacheContent(const std::string& content, int& writer, int& step) {
    size_t size = 0;
    if (std::sscanf(content.c_str(), "%d %d %zu|", &writer, &step, &size) != 3) return false;
    // Rebuilding from the parsed header exposes a cut or mixed file; writer and step are already
    // set even when this is false.
    return content == cacheContent(writer, step, size);
}

}  // namespace loadtest
