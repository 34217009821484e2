#pragma once
// Writes the product's registry values (below "SOFTWARE\Meridane") the way an administrator would.
#include <string>

#include "platform/registry/Registry.h"

namespace testsupport::ceremony {

// `subkey` below "SOFTWARE\Meridane\", e.g. "Meridane Halvern\Authentication". True on success.
bool setProductValue(platform::HKEY hive, const std::string& subkey, const std::string& name, const std::string& value);
bool deleteProductValue(platform::HKEY hive, const std::string& subkey, const std::string& name);

}  // namespace testsupport::ceremony
