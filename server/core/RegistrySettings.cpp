#include "server/core/RegistrySettings.h"

#include "platform/registry/Registry.h"
#include "project/xol/control/settings/BridgeStaticTables.h"
#include "project/xol/control/settings/RegistryAccess.h"
#include "project/xol/control/settings/RegistrySettings.h"

// The server reads its settings by the same rules as the bridge: one implementation serves both.
namespace Server {

bool isSilentRegistryError(platform::HRESULT hr) { return Bridge::isSilentRegistryError(hr); }

platform::HRESULT queryRegistryValue(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                                     std::string& value, std::string& errorText) {
    return Bridge::queryRegistryValue(
        hive == RegistryHive::LocalMachine ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER, keyPath,
        valueName, value, errorText);
}

platform::HRESULT readRegistrySetting(RegistryHive hive, const std::string& subkey, const std::string& valueName,
                                      std::string& value, std::string& errorText) {
    return Bridge::readRegistrySetting(static_cast<int>(hive), subkey.c_str(), valueName.c_str(), value, errorText);
}

platform::HRESULT readRegistrySettingInOrder(const std::vector<RegistryHive>& hives, const std::string& subkey,
                                             const std::string& valueName, std::string& value,
                                             std::string& errorText) {
    std::vector<int> order;
    for (RegistryHive hive : hives) order.push_back(static_cast<int>(hive));
    return Bridge::readRegistrySettingInOrder(std::span<const int>(order), subkey.c_str(), valueName.c_str(), value,
                                              errorText);
}

}  // namespace Server
