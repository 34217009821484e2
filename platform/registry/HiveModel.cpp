/*
 * Searches and edits a key tree in place, matching names without regard to case in lookups,
 * updates and removals alike. Paths are checked and split first, and lookup then follows the parts
 * down from the root. A returned Value pointer lasts until its key's value list changes. A Key
 * pointer lasts until that key or one above it is removed, since each child is its own heap
 * object.
 */
#include "platform/registry/HiveModel.h"

#include <algorithm>

#include "platform/base/Text.h"

namespace platform::registry {

// Case folding keeps the length: names of different lengths differ without a look at their letters.
bool namesEqual(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && u16icmp(a, b) == 0; }

Key* Key::findSubkey(std::u16string_view n) const {
    for (const auto& k : subkeys)
        if (namesEqual(k->name, n)) return k.get();
    return nullptr;
}

Value* Key::findValue(std::u16string_view n) {
    for (auto& v : values)
        if (namesEqual(v.name, n)) return &v;
    return nullptr;
}

const Value* Key::findValue(std::u16string_view n) const {
    for (const auto& v : values)
        if (namesEqual(v.name, n)) return &v;
    return nullptr;
}

Key& Key::addSubkey(std::u16string n) {
    // The new key goes before the first sibling that sorts after it, so B added to A and C lands
    // between them; with no greater name it goes last.
    auto pos = std::find_if(subkeys.begin(), subkeys.end(),
                            [&](const std::unique_ptr<Key>& k) { return u16icmp(k->name, n) > 0; });
    auto key = std::make_unique<Key>();
    key->name = std::move(n);
    return **subkeys.insert(pos, std::move(key));
}

bool Key::removeSubkey(std::u16string_view n) {
    auto it = std::find_if(subkeys.begin(), subkeys.end(),
                           [&](const std::unique_ptr<Key>& k) { return namesEqual(k->name, n); });
    if (it == subkeys.end()) return false;
    subkeys.erase(it);
    return true;
}

void Key::setValue(std::u16string_view n, DWORD type, std::vector<uint8_t> data) {
    if (Value* v = findValue(n)) {
        v->type = type;
        v->data = std::move(data);
        return;
    }
    values.push_back(Value{std::u16string(n), type, std::move(data)});
}

bool Key::removeValue(std::u16string_view n) {
    auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return namesEqual(v.name, n); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

bool Key::anyDenied() const {
    if (denial != Denial::none) return true;
    return std::any_of(subkeys.begin(), subkeys.end(), [](const auto& k) { return k->anyDenied(); });
}

bool isValidKeyPath(std::u16string_view path) {
    if (path.empty()) return true;
    if (path.front() == u'\\') return false;
    bool valid = true;
    visitKeyPath(path, [&](std::u16string_view part) {
        if (part.empty() || part.size() > kMaxKeyNameLength) valid = false;
    });
    return valid;
}

std::optional<std::vector<std::u16string>> splitKeyPath(std::u16string_view path) {
    if (!isValidKeyPath(path)) return std::nullopt;
    std::vector<std::u16string> parts;
    visitKeyPath(path, [&](std::u16string_view part) { parts.emplace_back(part); });
    return parts;
}

Lookup lookup(Key& root, const std::vector<std::u16string>& path) {
    Lookup result;
    Key* key = &root;
    Denial denial = root.denial;
    // An empty path skips the loop and gives the root itself.
    for (size_t i = 0; i < path.size(); ++i) {
        key = key->findSubkey(path[i]);
        if (!key) {
            result.error = ERROR_FILE_NOT_FOUND;
            result.denial = denial;
            return result;
        }
        // Marks rank none, write, all, so a write mark on the root still holds for an unmarked key
        // below it.
        denial = std::max(denial, key->denial);
    }
    result.key = key;
    result.denial = denial;
    return result;
}

}  // namespace platform::registry
