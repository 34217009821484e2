#pragma once
// Reading one setting's text from the registry the way the product's settings are read: one call opens,
// queries and closes its key; failures come back as an HRESULT with a text naming the value and key.
// Shared by the bridge library and the server, which each read their own settings with it.
#include <string>

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

namespace platform {

// Assigns `value` only when the value exists and has data (callers pre-fill their default). Text values
// (REG_SZ, REG_EXPAND_SZ) are read as UTF-16 up to their first zero character or their end; any other type
// fails as invalid data. Error text: "Failed to query registry value [name] of key [path]. HRESULT 80070002."
HRESULT queryRegistryText(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value,
                          std::string& error);
// As queryRegistryText without the failure's text, for a caller that tries another hive next.
HRESULT tryRegistryText(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& value);
// Whether the value exists, whatever its type and content: 0, or the failure with its text as above.
HRESULT probeRegistryValue(HKEY hive, const std::string& keyPath, const std::string& valueName, std::string& error);
// The HRESULT in lower-case hexadecimal without prefix ("80070002").
std::string hresultHex(HRESULT hr);
// Failures that only mean "not configured" (value or key not found).
bool isSilentRegistryError(HRESULT hr);

}  // namespace platform
