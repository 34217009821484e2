#pragma once
// Signed environment settings for tests, and the build's own material (keys of the generated set).
#include <cstdint>
#include <string>

#include "tests/support/pki/PkiTypes.h"

namespace testsupport::cdut {

// Base64 of L, an RS256 signature over (expiry, value), the expiry (seconds, little-endian) and the value.
std::string signedSetting(const std::string& value, int64_t expiry, const EVP_PKEY* key);

// A file of the build's material folder (MERIDANE_MATERIAL_PATH); throws when unreadable.
std::string materialFile(const std::string& name);
pki::Key materialKey(const std::string& name);     // unencrypted PEM key, e.g. "code-signing.key"
pki::Cert materialCert(const std::string& name);   // PEM certificate, e.g. "cdut-signer.pem"

}  // namespace testsupport::cdut
