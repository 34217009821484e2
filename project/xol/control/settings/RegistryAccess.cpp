/*
 * Gives the bridge its registry access in UTF-8, converting to and from the UTF-16 that the
 * registry calls take. Reading and probing a value are passed straight to the platform layer,
 * while writing a value and listing subkeys are done here. Those two return an HRESULT, fill the
 * error text only on failure, and close the key they opened on every way out.
 */
#include "project/xol/control/settings/RegistryAccess.h"

#include <cstdio>
#include <memory>

#include "platform/registry/RegistryValueRead.h"
#include "project/xol/control/settings/Utf8Conversion.h"

namespace Bridge {
namespace {

using namespace platform;

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

const char* hiveName(HKEY hive) {
    if (hive == HKEY_LOCAL_MACHINE) return "HKLM";
    if (hive == HKEY_CURRENT_USER) return "HKCU";
    return "Invalid Key";
}

}  // namespace

std::string hresultHex(HRESULT hr) { return platform::hresultHex(hr); }

HRESULT queryRegistryValue(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value,
                           std::string& error) {
    return platform::queryRegistryText(hive, keyPath, valueName, value, error);
}

HRESULT probeRegistryValue(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& error) {
    return platform::probeRegistryValue(hive, keyPath, valueName, error);
}

// Creates the key when it does not exist yet. A null value is stored as empty text, not removed.
HRESULT setRegistryValue(HKEY hive, const std::string& keyPath, const std::string& valueName, const char* value,
                         std::string& error) {
    const std::string text = value ? value : "";
    auto fail = [&](LSTATUS e) {
        const HRESULT hr = hresultFromWin32(static_cast<DWORD>(e));
        error = "Failed to set registry value [" + valueName + "] under key [" + keyPath + "] to [" + text +
                "]. HRESULT " + hresultHex(hr) + ".";
        return hr;
    };
    HKEY raw = nullptr;
    if (LSTATUS e = RegCreateKeyExW(hive, utf8_to_wide(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE, nullptr, &raw, nullptr);
        e != 0)
        return fail(e);
    // Takes over closing the key, so the early returns below need no cleanup; raw stays usable
    // until key goes out of scope.
    const UniqueKey key(raw);
    const std::u16string wide = utf8_to_wide(text);
    std::vector<BYTE> data;
    // REG_SZ data is little-endian UTF-16 with its terminator, and the size is counted in bytes:
    // "A" becomes 41 00 00 00, four bytes.
    data.reserve((wide.size() + 1) * 2);
    for (char16_t u : wide) {
        data.push_back(static_cast<BYTE>(u & 0xFF));
        data.push_back(static_cast<BYTE>(u >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    if (LSTATUS e = RegSetValueExW(raw, utf8_to_wide(valueName).c_str(), 0, REG_SZ, data.data(),
                                   static_cast<DWORD>(data.size()));
        e != 0)
        return fail(e);
    return S_OK;
}

// Appends to names without clearing it; when a later subkey fails, the names found before it stay
// in the list.
HRESULT enumerateSubkeys(HKEY hive, const std::string& keyPath, std::vector<std::string>& names, std::string& error) {
    auto fail = [&](LSTATUS e) {
        const HRESULT hr = hresultFromWin32(static_cast<DWORD>(e));
        error = std::string("Failed to enumerate registry key [") + hiveName(hive) + "\\" + keyPath + "]. HRESULT " +
                hresultHex(hr) + ".";
        return hr;
    };
    HKEY raw = nullptr;
    if (LSTATUS e = RegOpenKeyExW(hive, utf8_to_wide(keyPath).c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE,
                                  &raw);
        e != 0)
        return fail(e);
    const UniqueKey key(raw);
    DWORD count = 0, longest = 0;
    if (LSTATUS e = RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
        e != 0)
        return fail(e);
    // The longest name length is reported without its terminator, hence one more.
    std::vector<char16_t> name(longest + 1);
    for (DWORD i = 0; i < count; ++i) {
        // Set anew for each subkey: the call takes the buffer's capacity here and overwrites it
        // with the name's length, so a short name would otherwise shrink the room for the next
        // one.
        DWORD length = longest + 1;
        const LSTATUS e = RegEnumKeyExW(raw, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // Subkeys may be deleted after they were counted; running out early ends the list
        // normally.
        if (e == static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS)) break;
        if (e != 0) return fail(e);
        names.push_back(wide_to_utf8(std::u16string(name.data(), length)));
    }
    return S_OK;
}

}  // namespace Bridge
