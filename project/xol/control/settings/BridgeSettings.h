#pragma once
// The server's start-up settings held by the bridge: log settings, the certificate pass-phrase setting and
// the edition of the installation.
#include <optional>
#include <string>

namespace Bridge {

enum Edition : int { kEditionUnknown = 0, kEditionStandard = 1, kEditionEnterprise = 2 };

// The value under the product subkey, current user first, then local machine; the default when neither
// holds it. Failures other than "not configured" are logged.
std::string readSettingOrDefault(const char* subkey, const char* name, const std::string& defaultValue);

// A decimal int32 as the standard string-to-int conversion reads it: leading white space, an optional sign,
// digits up to the first other character. nullopt without digits or outside the int32 range.
std::optional<int> parseSettingNumber(const std::string& text);

// Reads, in this order: LogLevel, Maxfiles, Maxfilesize, Certdetails ("Meridane Halvern\Loganddetails";
// defaults 1, 20, 1000, 1), phrase ("Meridane Halvern\Certificate", default empty), and the edition: 0 when
// "AuthenticateServer" ("Meridane Halvern\Authentication") is in neither hive, 2 when it is in the local
// machine's, 1 when only in the current user's. A number that does not read keeps its default (logged).
void Load_registries(int& maxFiles, int& maxFileSize, int& certDetails, int& logLevel, int& edition,
                     std::u16string& phrase);

}  // namespace Bridge
