#include "platform/registry/RegistryValueRead.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/registry/RegistryCore.h"

namespace platform {
namespace {

// Setting names are mostly ASCII, which widens unit for unit; other text takes the full UTF-8 decoder.
std::optional<std::u16string> wideName(const std::string& utf8) {
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) return utf8ToWide(utf8);
    return std::u16string(utf8.begin(), utf8.end());
}

HRESULT failure(DWORD e, const std::string& keyPath, const std::string& valueName, std::string& error) {
    const HRESULT hr = hresultFromWin32(e);
    error.assign("Failed to query registry value [").append(valueName).append("] of key [").append(keyPath);
    error.append("]. HRESULT ").append(hresultHex(hr)).append(".");
    return hr;
}

// Finds the value as opening its key for reading and querying the value would, in one look at the hive.
// Names end at their first zero character, as the calls read them.
DWORD findValue(HKEY hive, const std::string& keyPath, const std::string& valueName,
                std::shared_ptr<const registry::Key>& held, const registry::Value*& value) {
    const auto name = wideName(valueName);
    if (!name) return ERROR_INVALID_DATA;
    const auto path = wideName(keyPath);
    if (!path) return ERROR_INVALID_DATA;
    return registry::findValueBelow(hive, std::u16string_view(path->c_str()), std::u16string_view(name->c_str()), held,
                                    value);
}

// The Win32 code of reading the setting; `value` is assigned only on success with data.
DWORD readText(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value) {
    std::shared_ptr<const registry::Key> held;
    const registry::Value* found = nullptr;
    if (DWORD e = findValue(hive, keyPath, valueName, held, found); e != ERROR_SUCCESS) return e;
    // Settings are text: a value of another type is refused rather than read as characters.
    if (found->type != REG_SZ && found->type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    const std::vector<uint8_t>& data = found->data;
    if (data.empty()) return ERROR_SUCCESS;
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    auto utf8 = wideToUtf8(text);
    if (!utf8) return ERROR_INVALID_DATA;
    value = std::move(*utf8);
    return ERROR_SUCCESS;
}

}  // namespace

std::string hresultHex(HRESULT hr) {
    char buf[8];
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(hr), 16).ptr;
    return std::string(buf, end);
}

bool isSilentRegistryError(HRESULT hr) {
    const auto code = static_cast<uint32_t>(hr);
    return code == 0x80070002u || code == 0x80070003u || code == 0xA0010002u;
}

HRESULT probeRegistryValue(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& error) {
    std::shared_ptr<const registry::Key> held;
    const registry::Value* found = nullptr;
    if (DWORD e = findValue(hive, keyPath, valueName, held, found); e != ERROR_SUCCESS)
        return failure(e, keyPath, valueName, error);
    return S_OK;
}

HRESULT queryRegistryText(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value,
                          std::string& error) {
    if (DWORD e = readText(hive, keyPath, valueName, value); e != ERROR_SUCCESS)
        return failure(e, keyPath, valueName, error);
    return S_OK;
}

HRESULT tryRegistryText(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value) {
    return hresultFromWin32(readText(hive, keyPath, valueName, value));
}

}  // namespace platform
