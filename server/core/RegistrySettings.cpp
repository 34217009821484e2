#include "server/core/RegistrySettings.h"

#include <cstdio>
#include <memory>

#include "platform/base/CodePage.h"
#include "platform/registry/Registry.h"

namespace Server {
namespace {
struct KeyCloser {
    void operator()(platform::HKEY k) const { platform::RegCloseKey(k); }
};
using KeyHandle = std::unique_ptr<platform::HKEY__, KeyCloser>;

std::string hex(platform::HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(hr));
    return buf;
}
}  // namespace

bool isSilentRegistryError(platform::HRESULT hr) {
    auto u = static_cast<uint32_t>(hr);
    return u == 0x80070002u || u == 0x80070003u || u == 0xA0010002u;
}

platform::HRESULT queryRegistryValue(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                                     std::string& value, std::string& errorText) {
    using namespace platform;
    auto fail = [&](DWORD e) {
        HRESULT hr = hresultFromWin32(e);
        errorText = "Failed to query registry value [" + valueName + "] of key [" + keyPath + "]. HRESULT " + hex(hr) +
                    ".";
        return hr;
    };
    auto wideKey = utf8ToWide(keyPath);
    auto wideName = utf8ToWide(valueName);
    if (!wideKey || !wideName) return fail(ERROR_NO_UNICODE_TRANSLATION);
    HKEY raw = nullptr;
    HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    LSTATUS rc = RegOpenKeyExW(root, wideKey->c_str(), 0, KEY_QUERY_VALUE, &raw);
    if (rc != 0) return fail(static_cast<DWORD>(rc));
    KeyHandle key(raw);
    DWORD type = 0, size = 0;
    rc = RegQueryValueExW(raw, wideName->c_str(), nullptr, &type, nullptr, &size);
    if (rc != 0 && rc != static_cast<LSTATUS>(ERROR_MORE_DATA)) return fail(static_cast<DWORD>(rc));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return fail(ERROR_INVALID_DATA);
    if (size == 0) return S_OK;
    std::vector<BYTE> data(size);
    rc = RegQueryValueExW(raw, wideName->c_str(), nullptr, &type, data.data(), &size);
    if (rc != 0) return fail(static_cast<DWORD>(rc));
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    auto utf8 = wideToUtf8(text);
    if (!utf8) return fail(ERROR_NO_UNICODE_TRANSLATION);
    value = *utf8;
    return S_OK;
}

platform::HRESULT readRegistrySetting(RegistryHive hive, const std::string& subkey, const std::string& valueName,
                                      std::string& value, std::string& errorText) {
    platform::HRESULT hr = queryRegistryValue(hive, "SOFTWARE\\Meridane\\" + subkey, valueName, value, errorText);
    if (hr != 0) errorText += " Unable to retrieve setting from registry.";
    return hr;
}

platform::HRESULT readRegistrySettingInOrder(const std::vector<RegistryHive>& hives, const std::string& subkey,
                                             const std::string& valueName, std::string& value,
                                             std::string& errorText) {
    platform::HRESULT hr = 0;
    for (RegistryHive hive : hives) {
        errorText.clear();
        hr = readRegistrySetting(hive, subkey, valueName, value, errorText);
        if (hr == 0) {
            errorText.clear();
            return 0;
        }
    }
    return hr;
}

}  // namespace Server
