#include "project/xol/control/settings/RegistrySettings.h"

#include <cstring>
#include <string_view>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValueRead.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/BridgeStaticTables.h"
#include "project/xol/control/settings/RegistryAccess.h"

namespace Bridge {
namespace {

using namespace platform;

HKEY hiveOf(int hiveIndex) { return hiveIndex == 1 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::string keyPathOf(const char* productSubkey) {
    const std::string_view subkey = productSubkey ? productSubkey : "";
    std::string path;
    path.reserve(std::strlen(kSoftwareRoot) + 1 + subkey.size());
    path.append(kSoftwareRoot).append("\\").append(subkey);
    return path;
}

}  // namespace

HRESULT readRegistrySetting(int hiveIndex, const char* productSubkey, const char* valueName, std::string& value,
                            std::string& error) {
    const HRESULT hr =
        queryRegistryValue(hiveOf(hiveIndex), keyPathOf(productSubkey), valueName ? valueName : "", value, error);
    if (failed(hr)) error += " Unable to retrieve setting from registry.";
    return hr;
}

HRESULT readRegistrySettingInOrder(std::span<const int> hiveOrder, const char* productSubkey, const char* valueName,
                                   std::string& value, std::string& error) {
    if (hiveOrder.empty()) return S_OK;
    // Only the last hive's failure is reported: the ones before it are tried without a text.
    const std::string keyPath = keyPathOf(productSubkey);
    for (int hive : hiveOrder.first(hiveOrder.size() - 1)) {
        const HRESULT hr = tryRegistryText(hiveOf(hive), keyPath, valueName ? valueName : "", value);
        if (succeeded(hr)) {
            error.clear();
            return hr;
        }
    }
    const HRESULT hr = readRegistrySetting(hiveOrder.back(), productSubkey, valueName, value, error);
    if (succeeded(hr)) error.clear();
    return hr;
}

HRESULT readRegistrySettingInOrder(std::initializer_list<int> hiveOrder, const char* productSubkey,
                                   const char* valueName, std::string& value, std::string& error) {
    return readRegistrySettingInOrder(std::span<const int>(hiveOrder.begin(), hiveOrder.size()), productSubkey,
                                      valueName, value, error);
}

HRESULT writePemFilesSetting(const char* valueName, const char* value, std::string& error) {
    const HRESULT hr =
        setRegistryValue(HKEY_CURRENT_USER, keyPathOf(kPemFilesSigningSubkey), valueName ? valueName : "", value, error);
    if (failed(hr)) error += " Unable to store setting in registry.";
    return hr;
}

HRESULT enumerateTrustedServerKeys(int hiveIndex, std::vector<std::string>& names, std::string& error) {
    const HRESULT hr = enumerateSubkeys(hiveOf(hiveIndex), keyPathOf(kTrustedServersSubkey), names, error);
    if (failed(hr)) error += " Unable to enumerate registry key.";
    return hr;
}

std::string& normalizeIssuerName(std::string& issuer) {
    size_t pos = issuer.find(", ST=");
    while (pos != std::string::npos) {
        issuer.replace(pos, 5, ", S=");
        pos = issuer.find(", ST=", pos + 1);
    }
    return issuer;
}

void logRegistryFailure(HRESULT hr, const std::string& error) {
    if (isSilentRegistryError(hr)) return;
    Korvath::SigCtrl::coreLogLine(1, (error + "\n").c_str());
}

}  // namespace Bridge
