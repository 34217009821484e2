#pragma once
// The bridge's low-level registry access: one call opens, uses and closes its key. Failures return the
// HRESULT of the failing call and set `error` to a text naming the value or key; nothing throws for a
// registry failure. Key paths and names are UTF-8.
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

namespace Bridge {

// The HRESULT in lower-case hexadecimal without prefix ("80070002").
std::string hresultHex(platform::HRESULT hr);

// Assigns `value` only when the value exists and has data: a caller pre-fills it with its default. Data of
// any type is read as UTF-16 text up to its first zero character or its end.
platform::HRESULT queryRegistryValue(platform::HKEY hive, const std::string& keyPath, const std::string& valueName,
                                     std::string& value, std::string& error);
// Whether the value exists, whatever its type and content: 0, or the failure of opening the key or finding
// the value (with its text in `error`).
platform::HRESULT probeRegistryValue(platform::HKEY hive, const std::string& keyPath, const std::string& valueName,
                                     std::string& error);
// Creates the key when missing and stores value as REG_SZ with its terminator.
platform::HRESULT setRegistryValue(platform::HKEY hive, const std::string& keyPath, const std::string& valueName,
                                   const char* value, std::string& error);
// Appends the subkey names in the registry's enumeration order.
platform::HRESULT enumerateSubkeys(platform::HKEY hive, const std::string& keyPath, std::vector<std::string>& names,
                                   std::string& error);

}  // namespace Bridge
