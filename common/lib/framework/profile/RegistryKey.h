#pragma once
// Registry locations of the registry profile: the hive named by a spec's first component, the key path
// below it, and keys opened one component at a time under an owner that closes them.
#include <memory>
#include <vector>

#include "common/lib/framework/util/PropKey.h"
#include "common/lib/framework/util/String.h"
#include "platform/registry/Registry.h"

namespace Korvath::Profile::Registry {

using Korvath::Util::String;

struct KeyCloser {
    void operator()(platform::HKEY key) const;
};
using KeyHandle = std::unique_ptr<platform::HKEY__, KeyCloser>;

struct Location {
    platform::HKEY hive = platform::HKEY_CURRENT_USER;
    std::vector<String> path;   // key components below the hive
    String valueName;           // leaf specs: the last component ("@value" already made the empty name)
    String display;             // the spec with its hive prefix, as errors report it
};

// "HKLM", "HKCU" and "HKCR" (upper case only) name a hive; anything else stays part of the path under
// HKEY_CURRENT_USER. For a leaf key the last component becomes the value name.
Location locate(const Korvath::Util::PropKey& key);

// The path with "\" between components, in the ANSI code page.
std::string ansiPath(const std::vector<String>& path);

// Opens (or, with create, creates) the key path with the given rights. An empty path gives a null handle
// and no error. Failures: ERROR_ACCESS_DENIED raises BadPermissionsException, anything else
// BadSpecException, or a null handle when raise is false.
KeyHandle openKey(const Location& where, platform::REGSAM access, bool create, bool raise, const char16_t* function);

// Raises the profile exception for a failed registry call.
[[noreturn]] void fail(platform::LSTATUS status, const String& display, const char16_t* function, int line);

// A value as the profile reads it: REG_DWORD as signed decimal, REG_SZ as text, REG_EXPAND_SZ expanded,
// anything else as Base64 on one line. wide: the data is UTF-16 (else the ANSI code page).
String valueText(platform::DWORD type, const uint8_t* data, platform::DWORD size, bool wide);

}  // namespace Korvath::Profile::Registry
