// A stored private key (PKCS#8 DER) read back from the user's key folder: its envelope is read by hand to pick a
// kept decoder, so truncated, nested or oversized envelopes must come back as no key, never a crash, and what
// decodes must be a whole key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "platform/crypt/Pkcs8Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    platform::crypt::ossl::PkeyPtr key = platform::crypt::decodePkcs8(data, size);
    if (key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_NONE) std::abort();
    ERR_clear_error();
    return 0;
}
