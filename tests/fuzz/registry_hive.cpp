// Hive files on disk may be damaged or edited by hand: the reader refuses what is not a whole hive, and
// what it accepts writes back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/HiveFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto hive = platform::registry::parseHive(text);
    if (!hive) return 0;
    const std::string written = platform::registry::serializeHive(*hive);
    const auto again = platform::registry::parseHive(written);
    if (!again || platform::registry::serializeHive(*again) != written) std::abort();
    return 0;
}
