/*
 * Sets and deletes string values below one fixed registry key. Both functions open the subkey, act
 * on one value and close the handle whether or not that worked, so their result reports the open
 * and the operation together.
 */
#include "tests/support/ceremony/RegistryValues.h"

namespace testsupport::ceremony {

namespace {
// Turns each byte into one UTF-16 unit without decoding UTF-8, which suits ASCII text only.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string keyOf(const std::string& subkey) { return u"SOFTWARE\\Meridane\\" + wide(subkey); }
}  // namespace

bool setProductValue(platform::HKEY hive, const std::string& subkey, const std::string& name, const std::string& value) {
    platform::HKEY k = nullptr;
    if (platform::RegCreateKeyExW(hive, keyOf(subkey).c_str(), 0, nullptr, 0, platform::KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr) != 0)
        return false;
    const std::u16string v = wide(value);
    // The size is in bytes and includes the terminator: "0" takes (1 + 1) * 2 = 4.
    const bool ok = platform::RegSetValueExW(k, wide(name).c_str(), 0, platform::REG_SZ,
                                             reinterpret_cast<const platform::BYTE*>(v.c_str()),
                                             static_cast<platform::DWORD>((v.size() + 1) * 2)) == 0;
    platform::RegCloseKey(k);
    return ok;
}

bool deleteProductValue(platform::HKEY hive, const std::string& subkey, const std::string& name) {
    platform::HKEY k = nullptr;
    // Opening through create means that a missing subkey is made here, even for a deletion.
    if (platform::RegCreateKeyExW(hive, keyOf(subkey).c_str(), 0, nullptr, 0, platform::KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr) != 0)
        return false;
    const bool ok = platform::RegDeleteValueW(k, wide(name).c_str()) == 0;
    platform::RegCloseKey(k);
    return ok;
}

}  // namespace testsupport::ceremony
