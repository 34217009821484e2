#pragma once
// The bridge's settings in the registry, under "SOFTWARE\Meridane" + "\" + a product subkey. A reader
// pre-fills its value with the default; a failed read leaves it in place.
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace Bridge {

inline constexpr const char* kSoftwareRoot = "SOFTWARE\\Meridane";
inline constexpr const char* kProductSubkey = "Meridane Halvern";
inline constexpr const char* kAuthenticationSubkey = "Meridane Halvern\\Authentication";
inline constexpr const char* kTrustedServersSubkey = "Meridane Halvern\\Authentication\\TrustedServers";
inline constexpr const char* kCertificateSubkey = "Meridane Halvern\\Certificate";
inline constexpr const char* kLogSubkey = "Meridane Halvern\\Loganddetails";
inline constexpr const char* kPemFilesSigningSubkey = "Meridane Halvern\\PemFilesSigning";

// Hive index 1 reads HKEY_LOCAL_MACHINE, any other HKEY_CURRENT_USER. A failure appends
// " Unable to retrieve setting from registry." to the error text.
platform::HRESULT readRegistrySetting(int hiveIndex, const char* productSubkey, const char* valueName,
                                      std::string& value, std::string& error);
// Tries each hive in order; the first success empties `error`. When all fail: the last failure and its
// text. An empty order returns 0 without reading.
platform::HRESULT readRegistrySettingInOrder(std::span<const int> hiveOrder, const char* productSubkey,
                                             const char* valueName, std::string& value, std::string& error);
platform::HRESULT readRegistrySettingInOrder(std::initializer_list<int> hiveOrder, const char* productSubkey,
                                             const char* valueName, std::string& value, std::string& error);
// While a scope lives, readRegistrySetting on its thread reads each setting once and gives every later read
// in the scope the same outcome (value, result and error text), so that a bridge call that handles a batch of
// tokens as one unit reads its settings once rather than once per token. Callers still log per read as
// before. Scopes nest: an inner scope shares the outer one's reads. Nothing outlives the outermost scope,
// and a write through writePemFilesSetting makes the scope read again.
class RegistryReadScope {
public:
    RegistryReadScope();
    ~RegistryReadScope();
    RegistryReadScope(const RegistryReadScope&) = delete;
    RegistryReadScope& operator=(const RegistryReadScope&) = delete;

    struct Reads;

private:
    std::unique_ptr<Reads> owned_;   // set in the outermost scope only
};

// Writes under HKEY_CURRENT_USER, "Meridane Halvern\PemFilesSigning".
platform::HRESULT writePemFilesSetting(const char* valueName, const char* value, std::string& error);
// The subkeys of "Meridane Halvern\Authentication\TrustedServers" in one hive.
platform::HRESULT enumerateTrustedServerKeys(int hiveIndex, std::vector<std::string>& names, std::string& error);

// Replaces every ", ST=" by ", S=", the Windows form of the state in trusted-server records.
std::string& normalizeIssuerName(std::string& issuer);

// The reporting convention of the bridge's reads: a failure that only means "not configured" is silent,
// any other is logged as an error line with its text.
void logRegistryFailure(platform::HRESULT hr, const std::string& error);

}  // namespace Bridge
