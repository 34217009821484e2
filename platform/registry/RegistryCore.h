#pragma once
// The registry calls' common core, on UTF-16 names. The wide and narrow entry points convert their
// arguments and buffers around it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/HiveModel.h"
#include "platform/registry/HiveStore.h"
#include "platform/registry/Registry.h"

namespace platform {

// An open key: which hive, the key's path as stored, and the rights it was opened with.
struct HKEY__ {
    registry::Hive hive;
    std::vector<std::u16string> path;
    REGSAM access;
};

}  // namespace platform

namespace platform::registry {

std::optional<HKEY__> resolveHandle(HKEY key);   // a copy; nullopt for an unknown or closed handle
bool isPredefined(HKEY key);
DWORD closeHandle(HKEY key);

DWORD openKey(HKEY parent, std::u16string_view subKey, REGSAM desired, PHKEY result);
DWORD createKey(HKEY parent, std::u16string_view subKey, REGSAM desired, PHKEY result, DWORD* disposition);
DWORD readValue(HKEY key, std::u16string_view name, Value& out);
// Opening subKey with KEY_QUERY_VALUE and reading the value `name` in one step, on one state of the hive and
// without a handle: the codes of the two calls. `value` points into `hive`, which keeps it alive.
DWORD findValueBelow(HKEY parent, std::u16string_view subKey, std::u16string_view name,
                     std::shared_ptr<const Key>& hive, const Value*& value);
DWORD writeValue(HKEY key, std::u16string_view name, DWORD type, std::vector<uint8_t> data);
DWORD deleteValue(HKEY key, std::u16string_view name);
DWORD subkeyNameAt(HKEY key, DWORD index, std::u16string& name);
DWORD valueAt(HKEY key, DWORD index, Value& out);

struct KeyInfo {
    DWORD subKeys = 0, maxSubKeyLength = 0, values = 0, maxValueNameLength = 0, maxValueLength = 0;
};
DWORD keyInfo(HKEY key, KeyInfo& info);
DWORD deleteKey(HKEY parent, std::u16string_view subKey, bool recursive);
DWORD setDenial(HKEY parent, std::u16string_view subKey, Denial denial);

// Buffer conventions shared by both views.
template <class Char>
DWORD copyName(std::basic_string_view<Char> name, Char* buffer, DWORD* length) {
    if (!length) return ERROR_INVALID_PARAMETER;
    if (!buffer || name.size() + 1 > *length) return ERROR_MORE_DATA;
    name.copy(buffer, name.size());
    buffer[name.size()] = Char();
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}
DWORD copyData(const std::vector<uint8_t>& data, BYTE* buffer, DWORD* size);

bool isTextType(DWORD type);
// Text data between the stored UTF-16 form and the ANSI form of the narrow calls.
std::vector<uint8_t> toNarrowData(DWORD type, const std::vector<uint8_t>& stored);
std::vector<uint8_t> fromNarrowData(DWORD type, const BYTE* data, DWORD size);

}  // namespace platform::registry
