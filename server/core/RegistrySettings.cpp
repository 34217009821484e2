/*
 * Reads text settings from the registry, from one hive or several in turn, and reports registry
 * files that cannot be used. The ordered read tries hive after hive, each try puts the fixed key
 * prefix before the subkey, and the query maps the hive to its platform root key. Results are
 * HRESULTs: a negative one is a failure, explained in errorText.
 */
#include "server/core/RegistrySettings.h"

#include "platform/registry/HiveStore.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValueRead.h"

// The server reads its own few settings by the rules the bridge follows, over the platform's reader.
namespace Server {

bool isSilentRegistryError(platform::HRESULT hr) { return platform::isSilentRegistryError(hr); }

platform::HRESULT queryRegistryValue(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                                     std::string& value, std::string& errorText) {
    return platform::queryRegistryText(
        hive == RegistryHive::LocalMachine ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER, keyPath,
        valueName, value, errorText);
}

platform::HRESULT readRegistrySetting(RegistryHive hive, const std::string& subkey, const std::string& valueName,
                                      std::string& value, std::string& errorText) {
    const platform::HRESULT hr = queryRegistryValue(hive, "SOFTWARE\\Meridane\\" + subkey, valueName, value, errorText);
    if (hr < 0) errorText += " Unable to retrieve setting from registry.";
    return hr;
}

platform::HRESULT readRegistrySettingInOrder(const std::vector<RegistryHive>& hives, const std::string& subkey,
                                             const std::string& valueName, std::string& value,
                                             std::string& errorText) {
    platform::HRESULT hr = platform::S_OK;
    for (RegistryHive hive : hives) {
        hr = readRegistrySetting(hive, subkey, valueName, value, errorText);
        // Only the result code decides, not the content of value. A failure of any kind, not just
        // a missing value, moves on to the next hive.
        if (hr >= 0) {
            // Text from an earlier hive's failure must not reach the caller beside a success code.
            errorText.clear();
            return hr;
        }
    }
    return hr;
}

std::vector<UnusableRegistryFile> unusableRegistryFiles() {
    std::vector<UnusableRegistryFile> out;
    for (auto hive : {platform::registry::Hive::currentUser, platform::registry::Hive::localMachine}) {
        // The hive is loaded only for its result code; root is dropped at the end of each turn.
        platform::registry::Key root;
        const platform::DWORD e = platform::registry::loadHive(hive, root);
        if (e == platform::ERROR_REGISTRY_CORRUPT)
            out.push_back({platform::registry::hiveFile(hive), "damaged"});
        else if (e != platform::ERROR_SUCCESS)
            out.push_back({platform::registry::hiveFile(hive), "unreadable"});
    }
    return out;
}

}  // namespace Server
