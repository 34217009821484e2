#pragma once
// Makes configuration tokens (compact JSON Web Tokens) for tests: any header and payload, signed RS256 with a
// given key, or with HS256 / "none" to show what must be refused.
#include <string>
#include <vector>

#include "tests/support/pki/PkiTypes.h"

namespace testsupport::cdut {

// {"alg":alg,"typ":"JWT","x5c":[base64 DER of each certificate]}
std::string headerJson(const std::vector<pki::Cert>& chain, const std::string& alg = "RS256");
// base64url(header) "." base64url(payload) "." base64url(RS256 signature with `key`).
std::string signRs256(const std::string& header, const std::string& payload, const EVP_PKEY* key);
// The same signed with HMAC-SHA-256 under `secret`.
std::string signHs256(const std::string& header, const std::string& payload, const std::string& secret);
// No signature part content.
std::string unsigned_(const std::string& header, const std::string& payload);

// Encrypts `plain` for `recipient` the way the CDUT carries the TLS key: RSA-OAEP (default digests) in blocks
// of at most key size - 42 bytes, concatenated, Base64.
std::string oaepEncryptBase64(const std::string& plain, const EVP_PKEY* recipient);

}  // namespace testsupport::cdut
