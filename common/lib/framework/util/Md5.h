#pragma once
// MD5 (RFC 1321) in the form of its reference implementation. Our own code: the FIPS-restricted OpenSSL
// the product runs with offers no MD5.
#include <cstddef>
#include <cstdint>

namespace Korvath::Util {

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];   // bits, low word first
    uint8_t buffer[64];
};

void MD5Init(Md5Context* context);
void MD5Update(Md5Context* context, const uint8_t* input, size_t length);
// Pads, writes the 16-byte digest and wipes the context.
void MD5Final(uint8_t digest[16], Md5Context* context);

}  // namespace Korvath::Util
