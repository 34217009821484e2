#pragma once
// Base64 text (with or without a PEM header and footer) to bytes.
#include "platform/crypt/Types.h"

namespace platform::crypt {

// CRYPT_STRING_BASE64HEADER: between a "-----BEGIN ...-----" line and the next "-----END" line;
// CRYPT_STRING_BASE64: the whole text; CRYPT_STRING_BASE64_ANY: the first, else the second.
// White space is skipped; padding may be left out. `length` 0: up to the terminating zero. Two-call
// (out null: *outSize gets the size; too small: ERROR_MORE_DATA). `skipped` receives the characters
// before the data used (0 for bare Base64), `usedFormat` the form that matched. ERROR_INVALID_DATA
// when the text is not Base64 of the form asked for; ERROR_INVALID_PARAMETER for other formats.
BOOL CryptStringToBinaryA(const char* text, DWORD length, DWORD format, BYTE* out, DWORD* outSize, DWORD* skipped,
                          DWORD* usedFormat);

}  // namespace platform::crypt
