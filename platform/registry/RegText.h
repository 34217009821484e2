#pragma once
// Reader of .reg-style text (UTF-8), for seeding the registry from tests and set-up scripts:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Meridane\Meridane Halvern]   creates the key (HKLM, HKCU, HKCR also accepted)
//   [-HKEY_CURRENT_USER\SOFTWARE\Old]                          deletes the key with everything below it
//   "Name"="text"            REG_SZ (\\ and \" escaped)
//   @="text"                 the default value
//   "Name"=dword:00000001    REG_DWORD
//   "Name"=hex:01,02,ff      REG_BINARY; hex(N): gives type N (hex(2): REG_EXPAND_SZ as UTF-16 bytes)
//   "Name"=-                 deletes the value
// Lines starting with ';' are comments; a line ending in '\' continues on the next one; a leading
// "Windows Registry Editor Version 5.00" or "REGEDIT4" line is skipped. Text in quotes may also hold \uHHHH
// (the writer below uses it for control characters).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform {

struct RegTextOperation {
    enum class Kind { createKey, deleteKey, setValue, deleteValue };
    Kind kind = Kind::createKey;
    HKEY hive = nullptr;
    std::u16string keyPath;   // below the hive; empty for the hive itself
    std::u16string valueName;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

struct RegTextParse {
    std::vector<RegTextOperation> operations;
    std::string error;   // empty on success, else "line N: reason"
};

RegTextParse parseRegText(std::string_view text);
// Applies the operations in order; stops at the first failure and returns its code.
LSTATUS applyRegText(const std::vector<RegTextOperation>& operations);
// Parses and applies; empty on success, else the reason.
std::string importRegText(std::string_view text);

// The text of a .reg file as UTF-8: UTF-8 (with or without its mark) as it stands, UTF-16LE with its mark
// (as Windows writes them) converted; nullopt when it is neither.
std::optional<std::string> regFileText(std::string_view bytes);

// "HKLM\SOFTWARE\X", "HKEY_LOCAL_MACHINE\SOFTWARE\X", HKCU, HKCR (any case): the hive and the path below
// it. false for an unknown hive.
bool splitRegKeyName(std::u16string_view name, HKEY& hive, std::u16string& path);
// The long form, "HKEY_LOCAL_MACHINE\SOFTWARE\X".
std::u16string regKeyName(HKEY hive, std::u16string_view path);

// The data of one value as written after '=': "text" for a terminated REG_SZ, dword:0000000a for a
// four-byte REG_DWORD, hex:.. for REG_BINARY, hex(N):.. for every other type and form. The reader above
// gives back the same type and bytes.
std::string regDataText(DWORD type, const std::vector<uint8_t>& data);
// The .reg text of hive\path with every value and every key below it ("Windows Registry Editor
// Version 5.00" first, UTF-8). ERROR_INVALID_DATA for a key name that a .reg line cannot hold.
LSTATUS exportRegText(HKEY hive, std::u16string_view path, std::string& out);

}  // namespace platform
