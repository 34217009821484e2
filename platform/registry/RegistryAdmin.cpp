/*
 * Lets only the three predefined keys through and hands their hive to the registry core, which
 * does the work.
 */
#include "platform/registry/RegistryAdmin.h"

#include "platform/base/Text.h"
#include "platform/registry/RegistryCore.h"

namespace platform {

LSTATUS setKeyDenial(HKEY hive, const char16_t* subKey, KeyDenial denial) {
    if (!registry::isPredefined(hive)) return ERROR_INVALID_HANDLE;
    // Maps by name, so the two enums need not share numeric values.
    const auto mark = denial == KeyDenial::all     ? registry::Denial::all
                      : denial == KeyDenial::write ? registry::Denial::write
                                                   : registry::Denial::none;
    const std::u16string_view path = subKey ? std::u16string_view(subKey, u16len(subKey)) : std::u16string_view();
    return static_cast<LSTATUS>(registry::setDenial(hive, path, mark));
}

std::string registryDirectory() { return registry::hiveDirectory(); }

std::string hiveFilePath(HKEY hive) {
    // Must come before hive->hive is read: any other pointer may be null or already closed.
    if (!registry::isPredefined(hive)) return {};
    return registry::hiveFile(hive->hive);
}

bool mayWriteHive(HKEY hive) { return registry::isPredefined(hive) && registry::mayWriteHive(hive->hive); }

}  // namespace platform
