#pragma once
// What the writer children of the store tests write: registry values through the registry calls and
// revocation cache files through the cache's own writer, with texts that tell who wrote them and when.
#include <optional>
#include <string>

#include "platform/registry/HiveModel.h"

namespace loadtest {

// The value text writer `writer` stores at step `step` (long enough that a hive holding many is large).
std::string valueText(int writer, int step);
// Sets the REG_SZ value `name` of HKEY_CURRENT_USER\`keyPath` (created when missing); true on success.
bool writeUserValue(const std::string& keyPath, const std::string& name, const std::string& text);

// The text of a REG_SZ value in a loaded hive (ASCII), nullopt when the key or value is missing.
std::optional<std::string> valueIn(platform::registry::Key& hive, const std::string& keyPath, const std::string& name);

// Cache content of `writer` at `step`: a header naming both and its length, then a fill that depends on both.
std::string cacheContent(int writer, int step, size_t size);
// Whether `content` is one whole cacheContent(); its writer and step then.
bool wholeCacheContent(const std::string& content, int& writer, int& step);

}  // namespace loadtest
