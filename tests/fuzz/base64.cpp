// Base64 text from outside (tokens, settings, the page): decoding never reads past the text, and what
// the encoder writes decodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/lib/util/Base64.h"
#include "common/lib/util/Exception.h"

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const int n = static_cast<int>(size);
    const ByteBuffer narrow =
        Meridane::Util::base64_decode_ansi(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        // Both decoders read the same code-page text the same way.
        ByteBuffer decoded = Meridane::Util::base64_decode(String(reinterpret_cast<const char*>(data), n));
        if (decoded != narrow) std::abort();
    } catch (const Meridane::Util::Exception&) {
        // A text without an ANSI form is refused; nothing else may escape.
    }
    // The strict decoder takes only whole groups with the padding at the end, and reads what it takes as
    // the lenient one does.
    ByteBuffer strict;
    if (Meridane::Util::base64_decode_strict(std::string_view(reinterpret_cast<const char*>(data), size), strict) &&
        strict != narrow)
        std::abort();
    const ByteBuffer bytes(data, n);
    const ByteBuffer back = Meridane::Util::base64_decode(Meridane::Util::base64_encode(bytes));
    if (back.size() != n || (n && std::memcmp(back.data(), data, size) != 0)) std::abort();
    return 0;
}
