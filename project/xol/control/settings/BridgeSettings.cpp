/*
 * Reads the start-up settings from the registry and hands them back through reference parameters.
 * Each setting is looked up in the current user's hive before the local machine's, and a failed
 * read gives the default. Numbers go through a further parse, whose failure is logged and also
 * gives the default, so no setting can make loading fail. The edition is found separately, by
 * probing both hives for one value.
 */
#include "project/xol/control/settings/BridgeSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "project/xol/control/settings/BridgeStaticTables.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistryAccess.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/Utf8Conversion.h"

namespace Bridge {
namespace {

using platform::HRESULT;

// defaultText and defaultValue must name the same number: an absent setting comes back as
// defaultText and is parsed like a stored one, while unreadable text gives defaultValue.
int numberSetting(const char* name, const char* defaultText, int defaultValue) {
    const std::string text = readSettingOrDefault(kLogSubkey, name, defaultText);
    if (const auto number = parseSettingNumber(text)) return *number;
    // A value that is no number must not stop the server from starting: keep the default.
    const std::string line = "The registry value [" + std::string(name) + "] holds [" + text +
                             "], which is not a number; the default " + defaultText + " is used.\n";
    // The line carries registry text, so it goes out unformatted; a "%" in the value must not be
    // taken as a conversion.
    Korvath::SigCtrl::coreLogLine(2, line.c_str());
    return defaultValue;
}

// The edition follows from where "AuthenticateServer" exists; its type and content do not matter.
int readEdition() {
    const std::string keyPath = std::string(kSoftwareRoot) + "\\" + kAuthenticationSubkey;
    std::string error;
    auto probe = [&](platform::HKEY hive) { return probeRegistryValue(hive, keyPath, "AuthenticateServer", error); };
    if (platform::failed(probe(platform::HKEY_CURRENT_USER)) && platform::failed(probe(platform::HKEY_LOCAL_MACHINE)))
        return kEditionUnknown;
    // Reached when at least one hive has the value. The local machine is probed again because the
    // test above stops at a current-user hit. A failure here other than "not configured" leaves
    // the edition unknown even though the current user has the value.
    const HRESULT hr = probe(platform::HKEY_LOCAL_MACHINE);
    if (platform::succeeded(hr)) {
        Korvath::SigCtrl::coreLogLine(8, "Enterprise Edition detected.\n");
        return kEditionEnterprise;
    }
    if (isSilentRegistryError(hr)) {
        Korvath::SigCtrl::coreLogLine(8, "Standard Edition detected.\n");
        return kEditionStandard;
    }
    return kEditionUnknown;
}

}  // namespace

std::string readSettingOrDefault(const char* subkey, const char* name, const std::string& defaultValue) {
    std::string value = defaultValue, error;
    const HRESULT hr = readRegistrySettingInOrder(currentUserFirst, subkey, name, value, error);
    if (platform::failed(hr)) {
        logRegistryFailure(hr, error);
        return defaultValue;
    }
    return value;
}

std::optional<int> parseSettingNumber(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol sets errno only on overflow and never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long number = std::strtol(start, &end, 10);
    // Where long has 64 bits, 3000000000 parses without ERANGE and only the INT_MAX test rejects
    // it. "12abc" gives 12.
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX) return std::nullopt;
    return static_cast<int>(number);
}

void Load_registries(int& maxFiles, int& maxFileSize, int& certDetails, int& logLevel, int& edition,
                     std::u16string& phrase) {
    logLevel = numberSetting("LogLevel", "1", 1);
    maxFiles = numberSetting("Maxfiles", "20", 20);
    maxFileSize = numberSetting("Maxfilesize", "1000", 1000);
    certDetails = numberSetting("Certdetails", "1", 1);
    // The registry holds the phrase as UTF-16 and the read gives it as UTF-8; decode it as such.
    phrase = utf8_to_wide(readSettingOrDefault(kCertificateSubkey, "phrase", ""));
    edition = readEdition();
}

}  // namespace Bridge
