#include "server/core/RegistrySettings.h"

#include <cstdio>
#include <memory>

#include "platform/base/CodePage.h"
#include "platform/registry/Registry.h"

namespace Server {
namespace {
using namespace platform;

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

std::string hresultHex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(hr));
    return buf;
}
}  // namespace

bool isSilentRegistryError(HRESULT hr) {
    const auto code = static_cast<uint32_t>(hr);
    return code == 0x80070002u || code == 0x80070003u || code == 0xA0010002u;
}

HRESULT queryRegistryValue(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                           std::string& value, std::string& errorText) {
    auto fail = [&](LSTATUS e) {
        const HRESULT hr = hresultFromWin32(static_cast<DWORD>(e));
        errorText = "Failed to query registry value [" + valueName + "] of key [" + keyPath + "]. HRESULT " +
                    hresultHex(hr) + ".";
        return hr;
    };
    auto widePath = utf8ToWide(keyPath);
    auto wideName = utf8ToWide(valueName);
    if (!widePath || !wideName) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    HKEY raw = nullptr;
    HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (LSTATUS e = RegOpenKeyExW(root, widePath->c_str(), 0, KEY_QUERY_VALUE, &raw); e != 0) return fail(e);
    const UniqueKey key(raw);
    DWORD size = 0, type = 0;
    if (LSTATUS e = RegQueryValueExW(raw, wideName->c_str(), nullptr, &type, nullptr, &size);
        e != 0 && e != static_cast<LSTATUS>(ERROR_MORE_DATA))
        return fail(e);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    if (size == 0) return S_OK;
    std::vector<BYTE> data(size, 0);
    if (LSTATUS e = RegQueryValueExW(raw, wideName->c_str(), nullptr, &type, data.data(), &size); e != 0)
        return fail(e);
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    auto utf8 = wideToUtf8(text);
    if (!utf8) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    value = *utf8;
    return S_OK;
}

HRESULT readRegistrySetting(RegistryHive hive, const std::string& subkey, const std::string& valueName,
                            std::string& value, std::string& errorText) {
    const HRESULT hr = queryRegistryValue(hive, "SOFTWARE\\Meridane\\" + subkey, valueName, value, errorText);
    if (hr < 0) errorText += " Unable to retrieve setting from registry.";
    return hr;
}

HRESULT readRegistrySettingInOrder(const std::vector<RegistryHive>& hives, const std::string& subkey,
                                   const std::string& valueName, std::string& value, std::string& errorText) {
    HRESULT hr = S_OK;
    for (RegistryHive hive : hives) {
        hr = readRegistrySetting(hive, subkey, valueName, value, errorText);
        if (hr >= 0) {
            errorText.clear();
            return hr;
        }
    }
    return hr;
}

}  // namespace Server
