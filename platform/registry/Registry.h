#pragma once
// The registry of the emulated machine, in place of advapi32's registry functions and SHDeleteKey.
//
// Three hives: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT, each one text file under
// platformRoot()/registry ("HKLM.hive", "HKCU.hive", "HKCR.hive"). Every call reads the hive file afresh, so
// a write of another process is seen at the next call. A write locks the hive's ".lock" file (flock), reads,
// changes and replaces the file atomically (temporary file and rename), so concurrent writers lose nothing.
//
// Semantics the callers rely on:
// - Key and value names compare case-insensitively (ASCII and Latin-1 letters) and keep the case they were
//   created with. A value and a subkey may share a name. The default value has the empty name (or null).
// - Data is kept as typed raw bytes. The narrow ("A") calls convert names and the data of REG_SZ,
//   REG_EXPAND_SZ and REG_MULTI_SZ between the ANSI code page (Windows-1252) and UTF-16, and report the sizes
//   of the narrow form; characters without a Windows-1252 byte read as '?'.
// - Enumeration order: subkeys in case-insensitive alphabetical order, values in the order they were first
//   set. RegQueryInfoKey reports the longest value data in stored (UTF-16) bytes for both views.
// - Opening a missing key gives ERROR_FILE_NOT_FOUND whichever of its components is missing (callers
//   take that code to mean "absent"). A missing value gives ERROR_FILE_NOT_FOUND. A key marked denied (RegistryAdmin.h) refuses opening with ERROR_ACCESS_DENIED.
// - A handle keeps the rights it was opened with; a call that needs a right the handle lacks gets
//   ERROR_ACCESS_DENIED. Last-write times and classes are not kept (zero and empty).
// - A hive file that cannot be parsed makes every call on it fail with ERROR_REGISTRY_CORRUPT and is never
//   overwritten.
#include <cstdint>

#include "platform/base/Time.h"
#include "platform/base/Types.h"

namespace platform {

struct HKEY__;   // an open key; defined by the layer
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

extern HKEY__ hkeyClassesRoot;
extern HKEY__ hkeyCurrentUser;
extern HKEY__ hkeyLocalMachine;
inline constexpr HKEY HKEY_CLASSES_ROOT = &hkeyClassesRoot;
inline constexpr HKEY HKEY_CURRENT_USER = &hkeyCurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = &hkeyLocalMachine;

constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE_ = 0x00010000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions of RegCreateKeyEx.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;   // accepted; kept like a non-volatile key
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A null or empty subKey opens a new handle to hKey's own key.
LSTATUS RegOpenKeyExW(HKEY hKey, const char16_t* subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY hKey, const char* subKey, DWORD options, REGSAM desired, PHKEY result);
// Creates every missing component. lpClass and the security attributes are ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, const char16_t* subKey, DWORD reserved, const char16_t* keyClass,
                        DWORD options, REGSAM desired, const void* securityAttributes, PHKEY result,
                        DWORD* disposition);
LSTATUS RegCreateKeyExA(HKEY hKey, const char* subKey, DWORD reserved, const char* keyClass, DWORD options,
                        REGSAM desired, const void* securityAttributes, PHKEY result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY hKey);

// data null: *size receives the size. Buffer too small: ERROR_MORE_DATA and *size the size needed.
LSTATUS RegQueryValueExW(HKEY hKey, const char16_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
LSTATUS RegQueryValueExA(HKEY hKey, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
LSTATUS RegSetValueExW(HKEY hKey, const char16_t* valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegSetValueExA(HKEY hKey, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegDeleteValueW(HKEY hKey, const char16_t* valueName);
LSTATUS RegDeleteValueA(HKEY hKey, const char* valueName);

// nameLength: in, the buffer's capacity in characters with the terminator; out, the name's length without.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                      char16_t* keyClass, DWORD* classLength, FILETIME* lastWriteTime);
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey, DWORD index, char16_t* valueName, DWORD* valueNameLength, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegEnumValueA(HKEY hKey, DWORD index, char* valueName, DWORD* valueNameLength, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* size);
// Name lengths in characters without the terminator; longest data in bytes.
LSTATUS RegQueryInfoKeyW(HKEY hKey, char16_t* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                         DWORD* maxValueNameLength, DWORD* maxValueLength, DWORD* securityDescriptorSize,
                         FILETIME* lastWriteTime);
LSTATUS RegQueryInfoKeyA(HKEY hKey, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                         DWORD* maxValueNameLength, DWORD* maxValueLength, DWORD* securityDescriptorSize,
                         FILETIME* lastWriteTime);

// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some), with its values.
// An empty or null subKey is refused (ERROR_INVALID_PARAMETER).
LSTATUS RegDeleteKeyW(HKEY hKey, const char16_t* subKey);
LSTATUS RegDeleteKeyA(HKEY hKey, const char* subKey);
// Deletes a key with all its subkeys and values. An empty or null subKey is refused
// (ERROR_INVALID_PARAMETER): it would empty the whole key. Nothing is deleted when a key of the tree is
// denied.
DWORD SHDeleteKeyW(HKEY hKey, const char16_t* subKey);
DWORD SHDeleteKeyA(HKEY hKey, const char* subKey);

}  // namespace platform
