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
// "Windows Registry Editor Version 5.00" or "REGEDIT4" line is skipped.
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

}  // namespace platform
