/*
 * Short wrappers over the wide registry calls, shared by the registry tests. Keys come back as
 * owning pointers that close themselves, and text is turned into the raw bytes that setW stores.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace regtest {

struct KeyCloser {
    void operator()(platform::HKEY key) const { platform::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<platform::HKEY__, KeyCloser>;

// A failed open gives an empty pointer and drops the error code, so callers can test only for
// success.
inline UniqueKey open(platform::HKEY parent, const char16_t* path, platform::REGSAM access = platform::KEY_READ) {
    platform::HKEY key = nullptr;
    return platform::RegOpenKeyExW(parent, path, 0, access, &key) == 0 ? UniqueKey(key) : UniqueKey();
}

inline UniqueKey create(platform::HKEY parent, const char16_t* path,
                        platform::REGSAM access = platform::KEY_ALL_ACCESS) {
    platform::HKEY key = nullptr;
    return platform::RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr) == 0
               ? UniqueKey(key)
               : UniqueKey();
}

// Low byte first: U+03A9 becomes A9 03. No terminator is added here.
inline std::vector<uint8_t> utf16Bytes(std::u16string text) {
    std::vector<uint8_t> out;
    for (char16_t u : text) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

// The terminator counts as data, so "1" gives 4 bytes.
inline std::vector<uint8_t> sz(const std::u16string& text) { return utf16Bytes(text + u'\0'); }

inline platform::LSTATUS setW(platform::HKEY key, const char16_t* name, platform::DWORD type,
                              const std::vector<uint8_t>& data) {
    // The API takes the size in bytes, not in characters.
    return platform::RegSetValueExW(key, name, 0, type, data.data(), static_cast<platform::DWORD>(data.size()));
}

}  // namespace regtest
