#pragma once
// The command line of meridane-reg, read into one command; no registry access here.
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::regtool {

enum class Action { import, exportKey, query, add, remove };

struct Command {
    Action action = Action::query;
    HKEY hive = nullptr;
    std::u16string keyPath;                 // below the hive
    std::u16string keyName;                 // as the user wrote it, for messages
    std::optional<std::u16string> value;    // /v NAME
    DWORD type = REG_SZ;                    // /t
    std::vector<uint8_t> data;              // /d, in the stored form of its type
    bool force = false;                     // /f (add, delete) or /y (export)
    std::string file;                       // import, export
};

struct Parsed {
    std::optional<Command> command;
    std::string error;   // why the command line was refused
};

Parsed parseCommand(const std::vector<std::string>& args);

// REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY from their /d text (UTF-8); nullopt with `why` set.
std::optional<std::vector<uint8_t>> dataFromText(DWORD type, const std::string& text, std::string& why);

std::string typeName(DWORD type);
// How `reg query` shows a value's data.
std::string displayData(DWORD type, const std::vector<uint8_t>& data);

}  // namespace platform::regtool
