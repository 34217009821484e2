// meridane-reg: reads and writes the registry of the platform, as the reg command does on Windows.
//
//   meridane-reg query  KEY [/v NAME]
//   meridane-reg add    KEY [/v NAME [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d DATA]] [/f]
//   meridane-reg delete KEY [/v NAME] [/f]
//   meridane-reg import FILE.reg
//   meridane-reg export KEY FILE.reg [/y]
// KEY: HKLM\..., HKCU\..., HKCR\... (or HKEY_LOCAL_MACHINE\... and so on). Overwriting a value, deleting and
// replacing an export file ask first on a terminal; elsewhere they need /f (/y for export).
// Exit status: 0 done, 1 the operation failed (nothing changed unless said), 2 the command line is wrong.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/base/Paths.h"
#include "platform/registry/RegText.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryAdmin.h"
#include "platform/registry/tool/RegCommand.h"

namespace {

using namespace platform;
using namespace platform::regtool;

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "meridane-reg: %s\n"
                 "usage: meridane-reg query  KEY [/v NAME]\n"
                 "       meridane-reg add    KEY [/v NAME [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d DATA]] [/f]\n"
                 "       meridane-reg delete KEY [/v NAME] [/f]\n"
                 "       meridane-reg import FILE.reg\n"
                 "       meridane-reg export KEY FILE.reg [/y]\n"
                 "KEY starts with HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT).\n",
                 why.c_str());
    return kUsage;
}

// Text that has no exact UTF-8 form is converted with losses instead, so there is still something
// to print. The result is for display and must not be used to look a name up again.
std::string utf8(std::u16string_view text) { return wideToUtf8(text).value_or(wideToAnsiLossy(text)); }

// Maps an error code to a sentence on stderr and returns the exit status, so callers can return
// its result directly. The hive is needed to name its file and to tell the two causes of a denial
// apart.
int failure(const std::string& what, LSTATUS e, HKEY hive) {
    std::string why;
    switch (e) {
        case ERROR_FILE_NOT_FOUND: why = "it does not exist"; break;
        case ERROR_ACCESS_DENIED:
            // If the user may write the hive, the refusal is put down to the key's own marking;
            // otherwise the message names the hive file.
            why = mayWriteHive(hive) ? "access is denied (the key is marked read-only or hidden)"
                                     : "access is denied: you may not write the hive file " + hiveFilePath(hive);
            break;
        case ERROR_REGISTRY_CORRUPT:
            why = "the hive file " + hiveFilePath(hive) +
                  " is damaged or incomplete; nothing was changed (restore the file from a copy, or remove it "
                  "to start an empty hive)";
            break;
        case ERROR_REGISTRY_IO_FAILED: why = "the hive file " + hiveFilePath(hive) + " cannot be read or written"; break;
        case ERROR_BAD_PATHNAME: why = "the key path is not valid"; break;
        case ERROR_INVALID_DATA: why = "a key name holds a line break, which a .reg file cannot hold"; break;
        default: why = "it failed"; break;
    }
    std::fprintf(stderr, "meridane-reg: %s: %s (error %ld)\n", what.c_str(), why.c_str(), static_cast<long>(e));
    return kFailed;
}

// Asks on a terminal; elsewhere the caller must have said /f (or /y).
bool confirmed(const Command& c, const std::string& question, const char* flag) {
    // Tested before the terminal check, so a script that gives the flag is never stopped by the
    // question.
    if (c.force) return true;
    // Standard input is tested because the answer is read from it; redirected output does not
    // prevent the question.
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "meridane-reg: %s Not done: give %s to do it without asking.\n", question.c_str(), flag);
        return false;
    }
    // The question goes to stderr, so it stays visible when standard output is redirected to a
    // file.
    std::fprintf(stderr, "%s (Yes/No) ", question.c_str());
    std::string answer;
    // End of input counts as no. Below, only the first letter decides: y, Yes and yes agree, while
    // an empty line declines.
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Lets a unique_ptr own an open key, so that it is closed on each return path, including the early
// failures. Raw handles used beside it are borrowed and must not be closed by hand.
struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

// The value with the empty name is the key's default value and is shown as (Default).
std::string valueLine(const std::u16string& name, DWORD type, const std::vector<uint8_t>& data) {
    return "    " + (name.empty() ? std::string("(Default)") : utf8(name)) + "    " + typeName(type) + "    " +
           displayData(type, data) + "\n";
}

// Reads in two steps: a call without a buffer gets the size, then a second one fills a buffer of
// that size. The two calls are separate, so the second has its own result, which is returned. Use
// data only on success.
LSTATUS readValue(HKEY key, const std::u16string& name, DWORD& type, std::vector<uint8_t>& data) {
    DWORD size = 0;
    if (LSTATUS e = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size); e != ERROR_SUCCESS) return e;
    data.resize(size);
    LSTATUS e = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    // Fits the vector to the size reported by the second call, which may differ from the first.
    data.resize(size);
    return e;
}

// Lists one value, or all values of the key followed by its direct subkeys. The output is gathered
// in a string and printed at the end, so a failure midway leaves only the error message and no
// partial listing.
int query(const Command& c) {
    HKEY raw = nullptr;
    if (LSTATUS e = RegOpenKeyExW(c.hive, c.keyPath.c_str(), 0, KEY_READ, &raw); e != ERROR_SUCCESS)
        return failure("key " + utf8(c.keyName), e, c.hive);
    UniqueKey key(raw);
    // Built from the hive and path, so the listing shows one form of the key name however the user
    // wrote it. The failure above still quotes the user's own text.
    const std::string keyLine = utf8(regKeyName(c.hive, c.keyPath));
    std::string out = "\n" + keyLine + "\n";
    if (c.value) {
        DWORD type = 0;
        std::vector<uint8_t> data;
        if (LSTATUS e = readValue(raw, *c.value, type, data); e != ERROR_SUCCESS)
            return failure("value '" + utf8(*c.value) + "' of " + keyLine, e, c.hive);
        out += valueLine(*c.value, type, data);
    } else {
        DWORD values = 0, maxName = 0, subKeys = 0, maxSub = 0;
        // The two maximum lengths fetched here size the name buffers of the loops below.
        if (LSTATUS e = RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                                         &maxName, nullptr, nullptr, nullptr);
            e != ERROR_SUCCESS)
            return failure("key " + keyLine, e, c.hive);
        for (DWORD i = 0;; ++i) {
            // One unit more than the longest name leaves room for the ending zero: a maximum of 5
            // gives a buffer of 6.
            std::u16string name(maxName + 1, u'\0');
            // The length goes in as the buffer's capacity and comes back as the name's length, so
            // it has to be set again for each entry.
            DWORD length = maxName + 1, type = 0, size = 0;
            LSTATUS e = RegEnumValueW(raw, i, name.data(), &length, nullptr, &type, nullptr, &size);
            // Running out of entries is the normal end of the loop; other errors abandon the whole
            // query.
            if (e == ERROR_NO_MORE_ITEMS) break;
            if (e != ERROR_SUCCESS) return failure("key " + keyLine, e, c.hive);
            // Cuts off the unused tail. Without this, the padding zeros would be printed as part
            // of the name.
            name.resize(length);
            std::vector<uint8_t> data;
            // Enumeration supplied only the name, type and size; the data is fetched by name,
            // through the same path as a query with /v.
            if (e = readValue(raw, name, type, data); e != ERROR_SUCCESS) return failure("key " + keyLine, e, c.hive);
            out += valueLine(name, type, data);
        }
        out += "\n";
        // Goes one level down only: each subkey is printed as a full path, without its values or
        // its own subkeys.
        for (DWORD i = 0;; ++i) {
            std::u16string name(maxSub + 1, u'\0');
            DWORD length = maxSub + 1;
            LSTATUS e = RegEnumKeyExW(raw, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS) break;
            if (e != ERROR_SUCCESS) return failure("key " + keyLine, e, c.hive);
            name.resize(length);
            out += keyLine + "\\" + utf8(name) + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return kDone;
}

// Creates the key if needed, then writes the value if one was named. Without /v, making sure that
// the key exists is the whole job.
int add(const Command& c) {
    HKEY raw = nullptr;
    const std::string keyLine = utf8(regKeyName(c.hive, c.keyPath));
    if (LSTATUS e = RegCreateKeyExW(c.hive, c.keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                    nullptr, &raw, nullptr);
        e != ERROR_SUCCESS)
        return failure("key " + keyLine, e, c.hive);
    UniqueKey key(raw);
    if (c.value) {
        DWORD type = 0, size = 0;
        // Asks for no data, since only the value's presence matters. If it is present, the key was
        // there before too, so declining the question leaves the registry as it was.
        const bool exists = RegQueryValueExW(raw, c.value->c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        if (exists && !confirmed(c, "Value '" + utf8(*c.value) + "' exists in " + keyLine + "; overwrite it?", "/f"))
            return kFailed;
        if (LSTATUS e = RegSetValueExW(raw, c.value->c_str(), 0, c.type, c.data.data(),
                                       static_cast<DWORD>(c.data.size()));
            e != ERROR_SUCCESS)
            return failure("value '" + utf8(*c.value) + "' of " + keyLine, e, c.hive);
    }
    std::puts("The operation completed successfully.");
    return kDone;
}

int removeKeyOrValue(const Command& c) {
    const std::string keyLine = utf8(regKeyName(c.hive, c.keyPath));
    if (c.value) {
        HKEY raw = nullptr;
        // Read access serves the existence check below and set access the deletion, so one handle
        // covers both.
        if (LSTATUS e = RegOpenKeyExW(c.hive, c.keyPath.c_str(), 0, KEY_READ | KEY_SET_VALUE, &raw); e != ERROR_SUCCESS)
            return failure("key " + keyLine, e, c.hive);
        UniqueKey key(raw);
        DWORD type = 0, size = 0;
        // Checked before asking, so the user is not asked to confirm the deletion of a value that
        // does not exist.
        if (LSTATUS e = RegQueryValueExW(raw, c.value->c_str(), nullptr, &type, nullptr, &size); e != ERROR_SUCCESS)
            return failure("value '" + utf8(*c.value) + "' of " + keyLine, e, c.hive);
        if (!confirmed(c, "Delete the value '" + utf8(*c.value) + "' of " + keyLine + "?", "/f")) return kFailed;
        if (LSTATUS e = RegDeleteValueW(raw, c.value->c_str()); e != ERROR_SUCCESS)
            return failure("value '" + utf8(*c.value) + "' of " + keyLine, e, c.hive);
    } else {
        HKEY raw = nullptr;
        // Opened only to report a missing or unreadable key before the question is asked. The
        // handle is closed at once because the deletion works from the hive and path.
        if (LSTATUS e = RegOpenKeyExW(c.hive, c.keyPath.c_str(), 0, KEY_READ, &raw); e != ERROR_SUCCESS)
            return failure("key " + keyLine, e, c.hive);
        RegCloseKey(raw);
        if (!confirmed(c, "Delete the key " + keyLine + " with everything below it?", "/f")) return kFailed;
        if (DWORD e = SHDeleteKeyW(c.hive, c.keyPath.c_str()); e != ERROR_SUCCESS)
            return failure("key " + keyLine, static_cast<LSTATUS>(e), c.hive);
    }
    std::puts("The operation completed successfully.");
    return kDone;
}

// Reads, decodes and parses the whole file and checks the rights to its hives before the first
// change. A mistake on the last line of the file therefore still imports nothing. Keep new checks
// ahead of the applying loop.
int importFile(const Command& c) {
    const auto bytes = readFile(c.file);
    if (!bytes) {
        std::fprintf(stderr, "meridane-reg: cannot read %s\n", c.file.c_str());
        return kFailed;
    }
    const auto text = regFileText(*bytes);
    if (!text) {
        std::fprintf(stderr, "meridane-reg: %s is neither UTF-8 nor UTF-16 text with its byte-order mark; nothing was imported\n",
                     c.file.c_str());
        return kFailed;
    }
    const RegTextParse parsed = parseRegText(*text);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "meridane-reg: %s: %s; nothing was imported\n", c.file.c_str(), parsed.error.c_str());
        return kFailed;
    }
    // Refused before anything is applied, so that a file is never half imported for want of a right.
    for (const auto& op : parsed.operations)
        if (!mayWriteHive(op.hive)) return failure("import of " + c.file + " (nothing was imported)", ERROR_ACCESS_DENIED, op.hive);
    // Counts finished operations for the failure message; it is raised only after success.
    size_t applied = 0;
    for (const auto& op : parsed.operations) {
        // Operations are applied one by one, in file order, so that a failure can name its key.
        // Earlier ones are not undone: if the third of five fails, the message says 2 of 5 changes
        // were made.
        if (LSTATUS e = applyRegText({op}); e != ERROR_SUCCESS) {
            const std::string what = "import of " + c.file + ", at key " + utf8(regKeyName(op.hive, op.keyPath)) +
                                     " (" + std::to_string(applied) + " of " +
                                     std::to_string(parsed.operations.size()) + " changes were made)";
            return failure(what, e, op.hive);
        }
        ++applied;
    }
    std::puts("The operation completed successfully.");
    return kDone;
}

int exportKey(const Command& c) {
    std::string text;
    // The text is produced before the file is looked at, so a key that cannot be exported neither
    // raises the overwrite question nor touches an existing file.
    if (LSTATUS e = exportRegText(c.hive, c.keyPath, text); e != ERROR_SUCCESS)
        return failure("key " + utf8(c.keyName), e, c.hive);
    if (::access(c.file.c_str(), F_OK) == 0 && !confirmed(c, "File " + c.file + " exists; overwrite it?", "/y"))
        return kFailed;
    // Mode 0600 gives read and write access to the file's owner alone, as exported settings may be
    // private.
    if (!writeFileAtomic(c.file, text, 0600)) {
        std::fprintf(stderr, "meridane-reg: cannot write %s\n", c.file.c_str());
        return kFailed;
    }
    std::puts("The operation completed successfully.");
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    const Parsed parsed = parseCommand(std::vector<std::string>(argv + 1, argv + argc));
    // A refused command line ends here with status 2, before any registry call.
    if (!parsed.command) return usage(parsed.error);
    // Refers into parsed, which lives until main returns, so the handlers can use the command
    // without a copy.
    const Command& c = *parsed.command;
    switch (c.action) {
        case Action::query: return query(c);
        case Action::add: return add(c);
        case Action::remove: return removeKeyOrValue(c);
        case Action::import: return importFile(c);
        case Action::exportKey: return exportKey(c);
    }
    // Each listed action returns from the switch; this line gives main a defined status for a
    // value outside the enum.
    return kUsage;
}
