/*
 * Turns settings of an older layout into keys of a new profile in two phases: copySubtree only
 * appends rules to a list, and importLegacySettings then runs that list against the legacy reader
 * and puts each result into the target. The fixed rules come first in the list and the copy rules
 * after them, so with a target that overwrites, a copy rule wins over a fixed rule for the same
 * key. Nothing is written until the list is complete.
 */
#include "common/lib/framework/profile/LegacyImport.h"

#include <string>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "platform/registry/Registry.h"

namespace Korvath::Profile {

using namespace platform;

namespace {

const char kLegacyUserKey[] = "Software\\VB and VBA Program Settings\\Quillet MS Office\\";

// An existing but empty key of the user hive stops the copy, whatever the machine root holds.
bool userKeyIsEmpty(const String& legacyPrefix) {
    std::string path = std::string(kLegacyUserKey) + legacyPrefix.ansi();
    // Specs separate parts with "/", registry paths with "\": "Formats/Date/" is looked up as
    // "Formats\Date\" below the fixed key.
    for (char& c : path)
        if (c == '/') c = '\\';
    HKEY key = nullptr;
    // A key that cannot be opened counts as not empty, so the copy goes on and may still find
    // entries of the machine root.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != static_cast<LSTATUS>(ERROR_SUCCESS))
        return false;
    DWORD subkeys = 0, values = 0;
    const LSTATUS status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return status == static_cast<LSTATUS>(ERROR_SUCCESS) && subkeys == 0 && values == 0;
}

// "a/b/c/" -> "c/".
String lastComponent(const String& key) {
    String trimmed = key;
    while (!trimmed.is_empty() && trimmed.last_unit() == u'/') trimmed = trimmed.substring(0, trimmed.length() - 1);
    // A key of one part has no slash left after trimming and is kept whole: "User/" gives "User/"
    // again.
    const int slash = trimmed.find_last_of(String(u"/"));
    return (slash == Korvath::Util::npos ? trimmed : trimmed.substring(slash + 1)) + String(u"/");
}

// Tells for which legacy prefixes only the direct values are copied; the match is exact, apart
// from the numbered time sources.
bool skipsSubkeys(const String& prefix) {
    for (const char16_t* p : {u"User/", u"Formats/Reason/", u"Formats/Date/", u"Formats/Time/"})
        if (prefix == String(p)) return true;
    return isTimeSourceKey(prefix);
}

void copySubtree(IProfileReader& legacy, const String& legacyPrefix, const String& newPrefix, ConverterList& rules) {
    if (userKeyIsEmpty(legacyPrefix)) return;
    const ProfileSequence entries = legacy.getSubtree(legacyPrefix);
    for (auto it = entries.begin(), end = entries.end(); it != end; ++it) {
        const ProfileItem& item = *it;
        if (item.hasValue) {
            // Item keys start at the top of the profile, so only the last part moves:
            // "Formats/Date/1" becomes "Fields/DateFormats/1".
            const int slash = item.key.find_last_of(String(u"/"));
            const String name = slash == Korvath::Util::npos ? item.key : item.key.substring(slash + 1);
            rules.emplace_back(new DirectConverter(item.key, newPrefix + name));
            continue;
        }
        if (skipsSubkeys(legacyPrefix)) continue;
        const String nested = newPrefix + lastComponent(item.key);
        // Subkeys here are followed only when named "Source" plus digits. The test can use the new
        // key because this pair has the same prefix on both sides.
        if (legacyPrefix == String(u"Signing/TimeSources/") && !isTimeSourceKey(nested)) continue;
        // A subtree's key ends in "/" and so serves as the next prefix. With the five pairs below,
        // recursion goes one level deep: skipsSubkeys stops it inside
        // "Signing/TimeSources/Source1/".
        copySubtree(legacy, item.key, nested, rules);
    }
}

}  // namespace

bool isTimeSourceKey(const String& spec) {
    const String head(u"Signing/TimeSources/Source");
    if (spec.length() < head.length() || spec.substring(0, head.length()) != head) return false;
    std::string rest = spec.substring(head.length()).ansi();
    // One separator is dropped, so "Source12/" leaves "12"; with "Source1//" a "/" remains and the
    // digit test refuses it.
    if (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.pop_back();
    if (rest.empty()) return false;
    for (char c : rest)
        if (c < '0' || c > '9') return false;
    return true;
}

bool importLegacySettings(SmartPtr<IProfileReader> legacy, SmartPtr<IProfileWriter> target) {
    // Copy rules belong to this import: a later import must not apply them to its own legacy reader.
    ConverterList rules = getConverters();
    // Legacy prefix, then new prefix. Both need the trailing "/", as names are appended directly.
    static const char16_t* const kCopies[][2] = {
        {u"User/", u"Fields/UserFields/"},
        {u"Formats/Reason/", u"Signing/Display/Reason/Reasons/"},
        {u"Formats/Date/", u"Fields/DateFormats/"},
        {u"Formats/Time/", u"Fields/TimeFormats/"},
        {u"Signing/TimeSources/", u"Signing/TimeSources/"},
    };
    for (const auto& copy : kCopies) {
        try {
            copySubtree(*legacy.checked_get(), String(copy[0]), String(copy[1]), rules);
        } catch (const ProfileException&) {
            // no legacy reader holds the subtree: nothing to copy
        }
    }
    for (const ConverterPtr& rule : rules) {
        String value;
        try {
            value = rule->getValue(legacy);
        } catch (const ProfileException&) {
            continue;
        }
        // Stays outside the try block so that a failing target is not mistaken for an absent
        // legacy value. The true lets parent subtrees be made in a target that starts empty.
        target.checked_get()->put(rule->getName(), value, true);
    }
    return true;
}

}  // namespace Korvath::Profile
