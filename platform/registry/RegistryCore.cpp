/*
 * Opens, reads, changes and deletes keys in the parsed hive trees. A handle holds no pointer into
 * a tree, only the hive, the stored path and the rights, so queries and changes look its key up
 * again and give ERROR_KEY_DELETED when the path is gone. Queries walk a shared tree from
 * readHive; changes run as a callback inside modifyHive and report an edit through `changed`. The
 * table of live handles, guarded by its mutex, decides which pointers may be dereferenced.
 */
#include "platform/registry/RegistryCore.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/base/CodePage.h"
#include "platform/registry/HiveCache.h"

namespace platform {

// An empty path names the hive's root. These objects are static: they never enter the handle table
// and are never deleted.
HKEY__ hkeyClassesRoot{registry::Hive::classesRoot, {}, KEY_ALL_ACCESS};
HKEY__ hkeyCurrentUser{registry::Hive::currentUser, {}, KEY_ALL_ACCESS};
HKEY__ hkeyLocalMachine{registry::Hive::localMachine, {}, KEY_ALL_ACCESS};

}  // namespace platform

namespace platform::registry {
namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_set<HKEY> live;
};

// Built at the first call, so it is ready even when a static initializer elsewhere opens a key.
HandleTable& handles() {
    static HandleTable table;
    return table;
}

// The handle belongs to the caller until closeHandle removes it from the table and deletes it.
HKEY newHandle(Hive hive, std::vector<std::u16string> path, REGSAM access) {
    HKEY key = new HKEY__{hive, std::move(path), access};
    std::lock_guard lock(handles().mutex);
    handles().live.insert(key);
    return key;
}

// The view flags select nothing here, so they are dropped before rights are checked or stored:
// 0x20219 becomes 0x20019, plain KEY_READ.
REGSAM withoutViewFlags(REGSAM access) { return access & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

std::vector<std::u16string> joined(const std::vector<std::u16string>& base, std::vector<std::u16string> rest) {
    std::vector<std::u16string> full = base;
    full.insert(full.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return full;
}

// The key a handle names, in a loaded hive; nullptr when it was deleted.
Key* keyOf(Key& root, const HKEY__& handle) { return lookup(root, handle.path).key; }

// The shared parsed hive for queries; lookups only walk it.
Key& walkable(const std::shared_ptr<const Key>& root) { return const_cast<Key&>(*root); }

// Reads the hive of a handle that holds `right`, and hands the handle's key to `use`.
template <class Use>
DWORD withKey(HKEY hkey, REGSAM right, Use use) {
    // Works on a copy of the handle, so another thread may close the key during the call.
    const auto handle = resolveHandle(hkey);
    if (!handle) return ERROR_INVALID_HANDLE;
    if ((handle->access & right) != right) return ERROR_ACCESS_DENIED;
    // Keeps the tree alive while `use` runs. The key passed on may not outlive the call, so the
    // callers copy out what they need.
    std::shared_ptr<const Key> root;
    if (DWORD e = readHive(handle->hive, root); e != ERROR_SUCCESS) return e;
    const Key* key = keyOf(walkable(root), *handle);
    if (!key) return ERROR_KEY_DELETED;
    return use(*key);
}

// As withKey, for a change saved under the hive's lock.
template <class Change>
DWORD changeKey(HKEY hkey, REGSAM right, Change change) {
    const auto handle = resolveHandle(hkey);
    if (!handle) return ERROR_INVALID_HANDLE;
    if ((handle->access & right) != right) return ERROR_ACCESS_DENIED;
    // The key is looked up inside the callback, in the very tree being changed; a pointer from an
    // earlier read would belong to another state.
    return modifyHive(handle->hive, [&](Key& root, bool& changed) -> DWORD {
        Key* key = keyOf(root, *handle);
        if (!key) return ERROR_KEY_DELETED;
        return change(*key, changed);
    });
}

}  // namespace

bool isPredefined(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// Searches for the pointer's value before dereferencing it, so a closed or unknown handle gives
// nullopt. The copy is made under the lock, so that closeHandle cannot delete the object midway.
std::optional<HKEY__> resolveHandle(HKEY key) {
    if (isPredefined(key)) return *key;
    std::lock_guard lock(handles().mutex);
    if (!handles().live.count(key)) return std::nullopt;
    return *key;
}

DWORD closeHandle(HKEY key) {
    if (isPredefined(key)) return ERROR_SUCCESS;
    {
        std::lock_guard lock(handles().mutex);
        // When two threads close the same handle, only one erase succeeds; the other call gets
        // ERROR_INVALID_HANDLE and the object is deleted once. After the erase no lookup can reach
        // it, so the delete needs no lock.
        if (!handles().live.erase(key)) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

DWORD openKey(HKEY parent, std::u16string_view subKey, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    const auto base = resolveHandle(parent);
    if (!base) return ERROR_INVALID_HANDLE;
    auto parts = splitKeyPath(subKey);
    if (!parts) return ERROR_BAD_PATHNAME;
    std::shared_ptr<const Key> parsed;
    if (DWORD e = readHive(base->hive, parsed); e != ERROR_SUCCESS) return e;
    Key& root = walkable(parsed);
    // Tested apart from the full path, so that a deleted parent is told from a missing subkey.
    if (!keyOf(root, *base)) return ERROR_KEY_DELETED;

    const auto full = joined(base->path, std::move(*parts));
    const Lookup found = lookup(root, full);
    if (!found.key) return found.error;
    desired = withoutViewFlags(desired);
    if (refuses(found.denial, desired)) return ERROR_ACCESS_DENIED;

    // Keep the names as stored, so that the handle's path does not depend on the caller's case.
    std::vector<std::u16string> canonical;
    // findSubkey cannot fail here, since lookup has just found the whole path in the same tree.
    // Asking for "software" where "SOFTWARE" is stored puts "SOFTWARE" into the handle.
    Key* walk = &root;
    for (const auto& part : full) {
        walk = walk->findSubkey(part);
        canonical.push_back(walk->name);
    }
    *result = newHandle(base->hive, std::move(canonical), desired);
    return ERROR_SUCCESS;
}

DWORD createKey(HKEY parent, std::u16string_view subKey, REGSAM desired, PHKEY result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    const auto base = resolveHandle(parent);
    if (!base) return ERROR_INVALID_HANDLE;
    auto parts = splitKeyPath(subKey);
    // The limit counts from the hive's root, so the parent's own depth is included.
    if (!parts || base->path.size() + parts->size() > kMaxKeyDepth) return ERROR_BAD_PATHNAME;
    desired = withoutViewFlags(desired);

    std::vector<std::u16string> canonical = base->path;
    bool created = false;
    const DWORD e = modifyHive(base->hive, [&](Key& root, bool& changed) -> DWORD {
        const Lookup start = lookup(root, base->path);
        if (!start.key) return ERROR_KEY_DELETED;
        Key* key = start.key;
        // Carries the strictest mark met so far down the path; std::max relies on the enum's
        // values rising with strictness.
        Denial denial = start.denial;
        for (const auto& part : *parts) {
            if (Key* next = key->findSubkey(part)) {
                key = next;
                denial = std::max(denial, next->denial);
            } else {
                // The right to create is asked for only when a component is really missing, so a
                // parent opened with KEY_READ can still reach an existing key through this call. A
                // mark of either kind forbids adding below it.
                if ((base->access & KEY_CREATE_SUB_KEY) == 0 || denial != Denial::none) return ERROR_ACCESS_DENIED;
                key = &key->addSubkey(part);
                // Once one component is missing, all later ones are new too: for A\B\C with only A
                // present, B and C are added and the disposition is REG_CREATED_NEW_KEY.
                changed = created = true;
            }
            canonical.push_back(key->name);
        }
        return refuses(denial, desired) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    });
    // The handle is made only after the change has succeeded; on failure `result` and
    // `disposition` stay untouched.
    if (e != ERROR_SUCCESS) return e;
    *result = newHandle(base->hive, std::move(canonical), desired);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

DWORD readValue(HKEY key, std::u16string_view name, Value& out) {
    return withKey(key, KEY_QUERY_VALUE, [&](const Key& k) -> DWORD {
        const Value* v = k.findValue(name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        out = *v;
        return ERROR_SUCCESS;
    });
}

DWORD findValueBelow(HKEY parent, std::u16string_view subKey, std::u16string_view name,
                     std::shared_ptr<const Key>& hive, const Value*& value) {
    const auto base = resolveHandle(parent);
    if (!base) return ERROR_INVALID_HANDLE;
    if (!isValidKeyPath(subKey)) return ERROR_BAD_PATHNAME;
    if (DWORD e = readHive(base->hive, hive); e != ERROR_SUCCESS) return e;
    const Lookup start = lookup(walkable(hive), base->path);
    if (!start.key) return ERROR_KEY_DELETED;
    const Key* key = start.key;
    Denial denial = start.denial;
    // After a missing component `key` stays null and the remaining parts are passed over.
    visitKeyPath(subKey, [&](std::u16string_view part) {
        if (!key) return;
        key = key->findSubkey(part);
        if (key) denial = std::max(denial, key->denial);
    });
    // Absence is tested before denial, as in openKey: a missing key below a denied one still reads
    // as ERROR_FILE_NOT_FOUND.
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (refuses(denial, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // A missing value sets `value` to null; the earlier failures leave it as it was.
    value = key->findValue(name);
    return value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD writeValue(HKEY key, std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
    return changeKey(key, KEY_SET_VALUE, [&](Key& k, bool& changed) -> DWORD {
        k.setValue(name, type, std::move(data));
        changed = true;
        return ERROR_SUCCESS;
    });
}

DWORD deleteValue(HKEY key, std::u16string_view name) {
    return changeKey(key, KEY_SET_VALUE, [&](Key& k, bool& changed) -> DWORD {
        if (!k.removeValue(name)) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

// The index counts in the hive's state at this call. Deleting subkey 0 moves the former subkey 1
// to index 0, so a loop that deletes as it goes must not advance.
DWORD subkeyNameAt(HKEY key, DWORD index, std::u16string& name) {
    return withKey(key, KEY_ENUMERATE_SUB_KEYS, [&](const Key& k) -> DWORD {
        if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        name = k.subkeys[index]->name;
        return ERROR_SUCCESS;
    });
}

DWORD valueAt(HKEY key, DWORD index, Value& out) {
    return withKey(key, KEY_QUERY_VALUE, [&](const Key& k) -> DWORD {
        if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
        out = k.values[index];
        return ERROR_SUCCESS;
    });
}

DWORD keyInfo(HKEY key, KeyInfo& info) {
    return withKey(key, KEY_QUERY_VALUE, [&](const Key& k) -> DWORD {
        // Starts from zeros, which is also the answer for an empty key. Names count UTF-16 units,
        // data counts bytes: "abc" with its terminator is 8.
        info = KeyInfo{};
        info.subKeys = static_cast<DWORD>(k.subkeys.size());
        info.values = static_cast<DWORD>(k.values.size());
        for (const auto& s : k.subkeys)
            info.maxSubKeyLength = std::max(info.maxSubKeyLength, static_cast<DWORD>(s->name.size()));
        for (const auto& v : k.values) {
            info.maxValueNameLength = std::max(info.maxValueNameLength, static_cast<DWORD>(v.name.size()));
            info.maxValueLength = std::max(info.maxValueLength, static_cast<DWORD>(v.data.size()));
        }
        return ERROR_SUCCESS;
    });
}

DWORD deleteKey(HKEY parent, std::u16string_view subKey, bool recursive) {
    if (subKey.empty()) return ERROR_INVALID_PARAMETER;
    const auto base = resolveHandle(parent);
    if (!base) return ERROR_INVALID_HANDLE;
    auto parts = splitKeyPath(subKey);
    // A path without parts would name the parent itself. Past this test full.back() exists and the
    // target lies below the hive's root.
    if (!parts || parts->empty()) return ERROR_BAD_PATHNAME;
    return modifyHive(base->hive, [&](Key& root, bool& changed) -> DWORD {
        if (!keyOf(root, *base)) return ERROR_KEY_DELETED;
        auto full = joined(base->path, *parts);
        const Lookup target = lookup(root, full);
        if (!target.key) return target.error;
        // Marks further down matter only to a recursive delete; the plain one accepts no subkeys
        // at all.
        if (target.denial != Denial::none || (recursive && target.key->anyDenied())) return ERROR_ACCESS_DENIED;
        if (!recursive && !target.key->subkeys.empty()) return ERROR_ACCESS_DENIED;
        // Copied before pop_back destroys it. The second lookup finds the parent, because the
        // target was just found below it.
        const std::u16string name = full.back();
        full.pop_back();
        lookup(root, full).key->removeSubkey(name);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Does not look at existing marks, so a denied key can be marked again or released with
// Denial::none. An empty subKey marks the parent key itself.
DWORD setDenial(HKEY parent, std::u16string_view subKey, Denial denial) {
    const auto base = resolveHandle(parent);
    if (!base) return ERROR_INVALID_HANDLE;
    auto parts = splitKeyPath(subKey);
    if (!parts || base->path.size() + parts->size() > kMaxKeyDepth) return ERROR_BAD_PATHNAME;
    return modifyHive(base->hive, [&](Key& root, bool& changed) -> DWORD {
        Key* key = keyOf(root, *base);
        if (!key) return ERROR_KEY_DELETED;
        for (const auto& part : *parts) {
            Key* next = key->findSubkey(part);
            key = next ? next : &key->addSubkey(part);
        }
        key->denial = denial;
        changed = true;
        return ERROR_SUCCESS;
    });
}

DWORD copyData(const std::vector<uint8_t>& data, BYTE* buffer, DWORD* size) {
    if (buffer && !size) return ERROR_INVALID_PARAMETER;
    if (!size) return ERROR_SUCCESS;
    const auto needed = static_cast<DWORD>(data.size());
    // Ten bytes for a buffer of four copy nothing and set the size to 10, so the caller can retry.
    // Without a buffer only the size is reported.
    if (buffer && needed > *size) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (buffer && needed) std::memcpy(buffer, data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

bool isTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::vector<uint8_t> toNarrowData(DWORD type, const std::vector<uint8_t>& stored) {
    if (!isTextType(type)) return stored;
    std::u16string units;
    // Stops before an odd last byte: five stored bytes give two units. Terminators are converted
    // like other units.
    for (size_t i = 0; i + 1 < stored.size(); i += 2)
        units.push_back(static_cast<char16_t>(stored[i] | (stored[i + 1] << 8)));
    const std::string ansi = wideToAnsiLossy(units);
    return std::vector<uint8_t>(ansi.begin(), ansi.end());
}

std::vector<uint8_t> fromNarrowData(DWORD type, const BYTE* data, DWORD size) {
    if (!data) return {};
    if (!isTextType(type)) return std::vector<uint8_t>(data, data + size);
    // The explicit size carries zero bytes along, which REG_MULTI_SZ needs between its strings.
    const std::u16string wide = ansiToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> out;
    out.reserve(wide.size() * 2);
    for (char16_t u : wide) {
        // Low byte first, as toNarrowData reads it: the ANSI byte 0x80 is U+20AC and is stored as
        // AC 20.
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

}  // namespace platform::registry
