#pragma once
// DES decryption in software, for plain DES keys on a provider without DES. Each context keeps its
// own key schedule, mode and chaining block, so decryptions of different keys may overlap.
#include <cstddef>
#include <cstdint>

#include <openssl/des.h>

namespace Korvath::Crypto {

constexpr int32_t kDesModeCbc = 1;
constexpr int32_t kDesModeEcb = 2;
constexpr int32_t kDesModeCfb = 4;   // 8-bit feedback

struct DESCtx {
    DES_key_schedule schedule;
    uint8_t chain[8] = {};
    uint8_t saved[8] = {};
    int32_t mode = kDesModeCbc;
    bool initialised = false;
    ~DESCtx();
};

enum DesOperation { kDesSetKey = 1, kDesUpdate = 2, kDesFinal = 3 };

// kDesSetKey: `data` holds the 8 key bytes; `iv` (8 bytes, may be null for zeros) and `mode` are
// taken as given. Update and final decrypt `*length` bytes of `data` in place; the final piece also
// checks and strips the PKCS#5 padding and shrinks `*length`. A length that is not a multiple of 8:
// CAPIInternalFunctionFailedException "invalid data length"; bad padding: CorruptedCipherTextException.
// Every failure and the end of the final piece wipe the context.
void ZyrkDecryptDES(DESCtx& ctx, int op, uint8_t* data, size_t* length, const uint8_t* iv = nullptr,
                    int32_t mode = kDesModeCbc);

}  // namespace Korvath::Crypto
