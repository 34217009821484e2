// The wide entry points: names and data as stored.
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryCore.h"

namespace platform {
using namespace registry;

namespace {
// A null pointer becomes an empty view, so null and an empty string name the same thing to the
// functions below. The view borrows the caller's characters and copies nothing, so the caller's
// text must stay alive while the view is in use.
std::u16string_view nameOf(const char16_t* text) {
    return text ? std::u16string_view(text, u16len(text)) : std::u16string_view();
}
}  // namespace

// The unnamed options argument is ignored; the key name, the wanted rights and the result pointer
// go on to openKey.
LSTATUS RegOpenKeyExW(HKEY hKey, const char16_t* subKey, DWORD, REGSAM desired, PHKEY result) {
    return static_cast<LSTATUS>(openKey(hKey, nameOf(subKey), desired, result));
}

// The reserved, class, options and security arguments are accepted for the signature's sake and
// dropped.
LSTATUS RegCreateKeyExW(HKEY hKey, const char16_t* subKey, DWORD, const char16_t*, DWORD, REGSAM desired,
                        const void*, PHKEY result, DWORD* disposition) {
    return static_cast<LSTATUS>(createKey(hKey, nameOf(subKey), desired, result, disposition));
}

LSTATUS RegCloseKey(HKEY hKey) { return static_cast<LSTATUS>(closeHandle(hKey)); }

LSTATUS RegQueryValueExW(HKEY hKey, const char16_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    // A buffer without a size gives no capacity to check against, so the call is refused before
    // the value is looked up.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Value v;
    if (DWORD e = readValue(hKey, nameOf(valueName), v); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    // The type is stored before the copy, so the caller learns it even when copyData returns an
    // error.
    if (type) *type = v.type;
    return static_cast<LSTATUS>(copyData(v.data, data, size));
}

LSTATUS RegSetValueExW(HKEY hKey, const char16_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    // Null data is accepted only with size 0, which stores an empty value. This check also keeps
    // the range built on the next line from starting at null with a length.
    if (!data && size) return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> bytes(data, data + (data ? size : 0));
    return static_cast<LSTATUS>(writeValue(hKey, nameOf(valueName), type, std::move(bytes)));
}

LSTATUS RegDeleteValueW(HKEY hKey, const char16_t* valueName) {
    return static_cast<LSTATUS>(deleteValue(hKey, nameOf(valueName)));
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, char16_t* keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime) {
    std::u16string found;
    if (DWORD e = subkeyNameAt(hKey, index, found); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    if (DWORD e = copyName<char16_t>(found, name, nameLength); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    // Keys report an empty class; the result of this copy is ignored, so it cannot make the
    // enumeration fail.
    if (keyClass && classLength) copyName<char16_t>(u"", keyClass, classLength);
    // The time handed out is zero for each key, so callers cannot use it to detect changes.
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD index, char16_t* valueName, DWORD* valueNameLength, DWORD*, DWORD* type,
                      BYTE* data, DWORD* size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Value v;
    if (DWORD e = valueAt(hKey, index, v); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    // The name is copied first: if that fails, the type, data and size arguments are left as they
    // were.
    if (DWORD e = copyName<char16_t>(v.name, valueName, valueNameLength); e != ERROR_SUCCESS)
        return static_cast<LSTATUS>(e);
    if (type) *type = v.type;
    return static_cast<LSTATUS>(copyData(v.data, data, size));
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, char16_t* keyClass, DWORD* classLength, DWORD*, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                         DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
    KeyInfo info;
    if (DWORD e = keyInfo(hKey, info); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    // With a buffer, copyName writes the empty class name and handles its length; with only a
    // length pointer, the length is set to 0 directly.
    if (keyClass && classLength) copyName<char16_t>(u"", keyClass, classLength);
    else if (classLength) *classLength = 0;
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyLength) *maxSubKeyLength = info.maxSubKeyLength;
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = info.values;
    if (maxValueNameLength) *maxValueNameLength = info.maxValueNameLength;
    if (maxValueLength) *maxValueLength = info.maxValueLength;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

// Passes false where SHDeleteKeyW passes true; that flag is the only difference between the two
// deletions.
LSTATUS RegDeleteKeyW(HKEY hKey, const char16_t* subKey) {
    return static_cast<LSTATUS>(deleteKey(hKey, nameOf(subKey), false));
}

DWORD SHDeleteKeyW(HKEY hKey, const char16_t* subKey) { return deleteKey(hKey, nameOf(subKey), true); }

}  // namespace platform
