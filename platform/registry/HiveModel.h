#pragma once
// In-memory form of one hive: a tree of keys holding typed values. Pure data and lookups; the store reads
// and writes it, the registry calls walk it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Types.h"

namespace platform::registry {

enum class Denial : uint8_t { none = 0, write = 1, all = 2 };

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

struct Key {
    std::u16string name;
    Denial denial = Denial::none;
    std::vector<Value> values;                  // in the order first set
    std::vector<std::unique_ptr<Key>> subkeys;  // sorted case-insensitively

    Key* findSubkey(std::u16string_view name) const;
    Value* findValue(std::u16string_view name);
    const Value* findValue(std::u16string_view name) const;
    Key& addSubkey(std::u16string name);   // keeps the order; the name must be new
    bool removeSubkey(std::u16string_view name);
    // Sets (keeping an existing name's case) or adds a value.
    void setValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data);
    bool removeValue(std::u16string_view name);
    bool anyDenied() const;   // this key or one below it carries a mark
};

bool namesEqual(std::u16string_view a, std::u16string_view b);

// Limits of a key name and of the depth of a key below its hive; the hive reader refuses more.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;

// Splits "A\B\C" into its components. Empty text gives no components; one trailing backslash is allowed.
// nullopt for a leading backslash, an empty component in the middle or a component over 255 characters.
std::optional<std::vector<std::u16string>> splitKeyPath(std::u16string_view path);
bool isValidKeyPath(std::u16string_view path);
// Hands each component of a path isValidKeyPath accepts to `visit`, as a view into the path.
template <class Visit>
void visitKeyPath(std::u16string_view path, Visit&& visit) {
    if (path.empty()) return;
    if (path.back() == u'\\') path.remove_suffix(1);
    while (true) {
        const size_t end = path.find(u'\\');
        visit(path.substr(0, end));
        if (end == std::u16string_view::npos) return;
        path.remove_prefix(end + 1);
    }
}

struct Lookup {
    Key* key = nullptr;          // null when missing
    DWORD error = 0;             // ERROR_FILE_NOT_FOUND whichever component is missing
    Denial denial = Denial::none;  // strongest mark on the way, the key's own included
};
Lookup lookup(Key& root, const std::vector<std::u16string>& path);

constexpr bool deniesAll(Denial d) { return d == Denial::all; }
// Rights that write: set value, create subkey, create link, delete, write DAC, write owner.
constexpr DWORD kWriteRights = 0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;
constexpr bool refuses(Denial d, DWORD access) {
    return d == Denial::all || (d == Denial::write && (access & kWriteRights) != 0);
}

}  // namespace platform::registry
