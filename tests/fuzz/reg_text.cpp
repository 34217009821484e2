// .reg files from administrators and set-up scripts: UTF-8 or UTF-16 text, parsed into operations (never
// applied here). Every value read writes back (regDataText) to a text that reads as the same type and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/RegText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = platform::regFileText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!text) return 0;
    const platform::RegTextParse parsed = platform::parseRegText(*text);
    int checked = 0;
    for (const auto& op : parsed.operations) {
        if (op.kind != platform::RegTextOperation::Kind::setValue || ++checked > 8) continue;
        const std::string line =
            "[HKEY_CURRENT_USER\\K]\n\"v\"=" + platform::regDataText(op.type, op.data) + "\n";
        const platform::RegTextParse back = platform::parseRegText(line);
        if (!back.error.empty() || back.operations.size() != 2) std::abort();
        const auto& value = back.operations[1];
        if (value.type != op.type || value.data != op.data) std::abort();
    }
    return 0;
}
