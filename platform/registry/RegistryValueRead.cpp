#include "platform/registry/RegistryValueRead.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/registry/RegistryCore.h"

namespace platform {
namespace {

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

// Finds the value as opening its key for reading and querying the value would, in one look at the hive.
// Names end at their first zero character, as the calls read them.
HRESULT findValue(HKEY hive, const std::string& keyPath, const std::u16string& name, const Failure& fail,
                  std::shared_ptr<const registry::Key>& held, const registry::Value*& value) {
    auto path = utf8ToWide(keyPath);
    if (!path) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    if (DWORD e = registry::findValueBelow(hive, std::u16string_view(path->c_str()), std::u16string_view(name.c_str()),
                                           held, value);
        e != ERROR_SUCCESS)
        return fail(static_cast<LSTATUS>(e));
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
    std::shared_ptr<const registry::Key> held;
    const registry::Value* found = nullptr;
    return findValue(hive, keyPath, *name, fail, held, found);
}

HRESULT queryRegistryText(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value,
                          std::string& error) {
    const Failure fail{keyPath, valueName, error};
    auto name = utf8ToWide(valueName);
    if (!name) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    std::shared_ptr<const registry::Key> held;
    const registry::Value* found = nullptr;
    if (HRESULT hr = findValue(hive, keyPath, *name, fail, held, found); hr < 0) return hr;
    // Settings are text: a value of another type is refused rather than read as characters.
    if (found->type != REG_SZ && found->type != REG_EXPAND_SZ) return fail(static_cast<LSTATUS>(ERROR_INVALID_DATA));
    const std::vector<uint8_t>& data = found->data;
    if (data.empty()) return S_OK;
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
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
