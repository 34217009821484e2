#pragma once
// The server's own registry reads under "SOFTWARE\Meridane\<subkey>".
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace Server {

enum class RegistryHive { CurrentUser = 0, LocalMachine = 1 };

// 0 or a negative HRESULT with the error text "Failed to query registry value [...] of key [...]. HRESULT ...".
// Only text values (REG_SZ, REG_EXPAND_SZ) are read; any other type fails as invalid data.
platform::HRESULT queryRegistryValue(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                                     std::string& value, std::string& errorText);
// As above under "SOFTWARE\Meridane\" + subkey; a failure appends " Unable to retrieve setting from registry.".
platform::HRESULT readRegistrySetting(RegistryHive hive, const std::string& subkey, const std::string& valueName,
                                      std::string& value, std::string& errorText);
// The first hive that has the value wins; with none, the last failure. An empty list reads nothing (0).
platform::HRESULT readRegistrySettingInOrder(const std::vector<RegistryHive>& hives, const std::string& subkey,
                                             const std::string& valueName, std::string& value,
                                             std::string& errorText);
// Not-found failures that are not worth a log line.
bool isSilentRegistryError(platform::HRESULT hr);

// A registry file that exists and cannot be used: none of its values can be read, so every setting it holds
// reads as absent. `problem` is "damaged" (it does not parse) or "unreadable".
struct UnusableRegistryFile {
    std::string path;
    std::string problem;
};
// The user's file first, then the machine's.
std::vector<UnusableRegistryFile> unusableRegistryFiles();

}  // namespace Server
