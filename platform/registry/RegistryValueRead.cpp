#include "platform/registry/RegistryValueRead.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/base/CodePage.h"

namespace platform {
namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

struct Failure {
    const std::string& keyPath;
    const std::string& valueName;
    std::string& error;
    HRESULT operator()(LSTATUS e) const {
        const HRESULT hr = hresultFromWin32(static_cast<DWORD>(e));
        error = "Failed to query registry value [" + valueName + "] of key [" + keyPath + "]. HRESULT " +
                hresultHex(hr) + ".";
        return hr;
    }
};

// Opens the key and asks for the value's type and size.
HRESULT openValue(HKEY hive, const std::string& keyPath, const std::u16string& name, const Failure& fail,
                  UniqueKey& key, DWORD& type, DWORD& size) {
    auto path = utf8ToWide(keyPath);
    if (!path) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    HKEY raw = nullptr;
    if (LSTATUS e = RegOpenKeyExW(hive, path->c_str(), 0, KEY_QUERY_VALUE, &raw); e != 0) return fail(e);
    key.reset(raw);
    if (LSTATUS e = RegQueryValueExW(raw, name.c_str(), nullptr, &type, nullptr, &size);
        e != 0 && e != static_cast<LSTATUS>(ERROR_MORE_DATA))
        return fail(e);
    return S_OK;
}

}  // namespace

std::string hresultHex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(hr));
    return buf;
}

bool isSilentRegistryError(HRESULT hr) {
    const auto code = static_cast<uint32_t>(hr);
    return code == 0x80070002u || code == 0x80070003u || code == 0xA0010002u;
}

HRESULT probeRegistryValue(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& error) {
    const Failure fail{keyPath, valueName, error};
    auto name = utf8ToWide(valueName);
    if (!name) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    UniqueKey key;
    DWORD type = 0, size = 0;
    return openValue(hive, keyPath, *name, fail, key, type, size);
}

HRESULT queryRegistryText(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value,
                          std::string& error) {
    const Failure fail{keyPath, valueName, error};
    auto name = utf8ToWide(valueName);
    if (!name) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    UniqueKey key;
    DWORD type = 0, size = 0;
    if (HRESULT hr = openValue(hive, keyPath, *name, fail, key, type, size); hr < 0) return hr;
    // Settings are text: a value of another type is refused rather than read as characters.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    if (size == 0) return S_OK;
    std::vector<BYTE> data(size, 0);
    if (LSTATUS e = RegQueryValueExW(key.get(), name->c_str(), nullptr, &type, data.data(), &size); e != 0)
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

}  // namespace platform
