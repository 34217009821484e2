// Signed environment settings (Base64 of length, signature, expiry and value) from the environment.
// First byte even: the rest is the setting's text as it stands. Odd: the rest is the signed part (expiry
// and value), signed here with the program's key, so that the reading behind a valid signature is reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/lib/util/Base64.h"
#include "project/xol/control/nativebridgecrypto/SignedSetting.h"
#include "tests/fuzz/FuzzKeys.h"
#include "tests/fuzz/FuzzQuietLogs.h"

namespace {
const fuzz::SigningKey& key() {
    static const fuzz::SigningKey k;
    return k;
}

std::string encodeSigned(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> signature = key().sign(data, size);
    std::vector<uint8_t> raw{static_cast<uint8_t>(signature.size() & 0xFF), static_cast<uint8_t>(signature.size() >> 8)};
    raw.insert(raw.end(), signature.begin(), signature.end());
    raw.insert(raw.end(), data, data + size);
    const Meridane::Util::ByteBuffer bytes(raw.data(), static_cast<int>(raw.size()));
    const Meridane::Util::String text = Meridane::Util::base64_encode(bytes);
    return std::string(text.ansi());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietBridgeLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const std::string encoded = (data[0] & 1) ? encodeSigned(data + 1, size - 1)
                                              : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string value = "untouched";
    nbcDecodeAndValidateSetting(encoded, key().certificateDer(), value);
    return 0;
}
