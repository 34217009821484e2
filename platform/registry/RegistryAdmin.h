#pragma once
// Administration of the emulated registry: where the hives live and the access marks that stand in for
// key security. A mark applies to the key and to everything below it.
#include <string>

#include "platform/registry/Registry.h"

namespace platform {

enum class KeyDenial {
    none,    // any access
    write,   // opening with a write right (set value, create subkey, delete, ...) is refused
    all,     // any opening is refused
};

// Marks hive\subKey (created when missing). hive must be one of the three predefined keys.
LSTATUS setKeyDenial(HKEY hive, const char16_t* subKey, KeyDenial denial);

// platformRoot()/registry, and the file of one predefined hive (empty for another handle).
std::string registryDirectory();
std::string hiveFilePath(HKEY hive);
// Whether this process may change a predefined hive: its file's permissions decide. Every write of the
// registry is refused with ERROR_ACCESS_DENIED when not.
bool mayWriteHive(HKEY hive);

}  // namespace platform
