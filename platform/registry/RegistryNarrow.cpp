// The narrow entry points: names and text data in the ANSI code page, sizes of the ANSI form.
#include <string>

#include "platform/base/CodePage.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryCore.h"

namespace platform {
using namespace registry;

namespace {
// A null name becomes the empty one, which stands for the default value, or for the key itself
// when opening.
std::u16string wide(const char* text) { return text ? ansiToWide(text) : std::u16string(); }
std::string narrow(std::u16string_view text) { return wideToAnsiLossy(text); }
}  // namespace

// The converted name is a temporary that lives until the call returns, long enough for the view
// openKey takes of it.
LSTATUS RegOpenKeyExA(HKEY hKey, const char* subKey, DWORD, REGSAM desired, PHKEY result) {
    return static_cast<LSTATUS>(openKey(hKey, wide(subKey), desired, result));
}

LSTATUS RegCreateKeyExA(HKEY hKey, const char* subKey, DWORD, const char*, DWORD, REGSAM desired, const void*,
                        PHKEY result, DWORD* disposition) {
    return static_cast<LSTATUS>(createKey(hKey, wide(subKey), desired, result, disposition));
}

LSTATUS RegQueryValueExA(HKEY hKey, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    // Tested first, so that the wrong call gets the same code whether or not the value exists.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Value v;
    if (DWORD e = readValue(hKey, wide(valueName), v); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    // Set before the copy, so the caller learns the type even when the answer is ERROR_MORE_DATA.
    if (type) *type = v.type;
    // Converted before measuring: "abc" with its terminator is stored in 8 bytes and reported as
    // 4.
    return static_cast<LSTATUS>(copyData(toNarrowData(v.type, v.data), data, size));
}

LSTATUS RegSetValueExA(HKEY hKey, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    // Null data with size 0 is allowed and stores an empty value.
    if (!data && size) return ERROR_INVALID_PARAMETER;
    // No terminator is added: text passed without one is stored without one.
    return static_cast<LSTATUS>(writeValue(hKey, wide(valueName), type, fromNarrowData(type, data, size)));
}

LSTATUS RegDeleteValueA(HKEY hKey, const char* valueName) {
    return static_cast<LSTATUS>(deleteValue(hKey, wide(valueName)));
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD index, char* name, DWORD* nameLength, DWORD*, char* keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime) {
    std::u16string found;
    if (DWORD e = subkeyNameAt(hKey, index, found); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    // The capacity must include the terminator: "abc" needs 4, and the length comes back as 3.
    // When it does not fit, nameLength keeps its value.
    if (DWORD e = copyName<char>(narrow(found), name, nameLength); e != ERROR_SUCCESS)
        return static_cast<LSTATUS>(e);
    if (keyClass && classLength) copyName<char>("", keyClass, classLength);
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD index, char* valueName, DWORD* valueNameLength, DWORD*, DWORD* type,
                      BYTE* data, DWORD* size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Value v;
    if (DWORD e = valueAt(hKey, index, v); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    // The name goes first; if it does not fit, type, data and size are left untouched.
    if (DWORD e = copyName<char>(narrow(v.name), valueName, valueNameLength); e != ERROR_SUCCESS)
        return static_cast<LSTATUS>(e);
    if (type) *type = v.type;
    return static_cast<LSTATUS>(copyData(toNarrowData(v.type, v.data), data, size));
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                         DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
    // Names have as many ANSI bytes as UTF-16 units; the longest data stays the stored (larger) size.
    const LSTATUS e = RegQueryInfoKeyW(hKey, nullptr, nullptr, reserved, subKeys, maxSubKeyLength, maxClassLength,
                                       values, maxValueNameLength, maxValueLength, securityDescriptorSize,
                                       lastWriteTime);
    // The wide call got null for the class, as its buffer would hold UTF-16 units; the narrow
    // class is answered below.
    if (e != ERROR_SUCCESS) return e;
    // The class is empty: a given buffer receives just the terminator, and without a buffer the
    // length alone becomes 0.
    if (keyClass && classLength) copyName<char>("", keyClass, classLength);
    else if (classLength) *classLength = 0;
    return ERROR_SUCCESS;
}

// `false` refuses a key that still has subkeys. A null name arrives in deleteKey as an empty one
// and gets ERROR_INVALID_PARAMETER.
LSTATUS RegDeleteKeyA(HKEY hKey, const char* subKey) {
    return static_cast<LSTATUS>(deleteKey(hKey, wide(subKey), false));
}

// `true` takes the whole tree below the key along.
DWORD SHDeleteKeyA(HKEY hKey, const char* subKey) { return deleteKey(hKey, wide(subKey), true); }

}  // namespace platform
