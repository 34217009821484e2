#pragma once
// The little-endian DWORDs of CryptoAPI key blobs and property records.
#include "platform/crypt/Types.h"

namespace platform::crypt {

inline void putDword(Bytes& b, DWORD v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

inline DWORD getDword(const BYTE* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}

}  // namespace platform::crypt
