#pragma once
// Signed environment settings: base64 of
//   [2] L, signature length, little-endian
//   [L] RSA PKCS#1 v1.5 signature over SHA-256 of the signed data (everything after the signature)
//   [8] expiry, signed 64-bit little-endian seconds since 1970   } signed data
//   [.] the value's bytes                                         }
#include <string>
#include <vector>

// 0 with `value` replaced when the setting is authentic and not expired (expiry >= now); -1 otherwise,
// `value` untouched.
int nbcDecodeAndValidateSetting(const std::string& encoded, const std::vector<unsigned char>& certificate,
                                std::string& value);
