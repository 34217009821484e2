#pragma once
// Certificates that look like another one by name: the material of forged CRLs and false issuers.
#include "tests/support/pki/PkiTypes.h"

namespace testsupport::pki {

// A copy of `cert` (same subject, issuer name, serial and extensions) carrying `key` and signed by it:
// whatever it signs names the original's subject but verifies only with `key`.
Cert impostorOf(const X509* cert, const Key& key);

// Gives `cert` a public key OpenSSL cannot decode (named RSA, but its bits are no RSA key) and signs it
// again with `issuerKey`: a verification stops on it without naming a finding.
void spoilPublicKey(const Cert& cert, const Key& issuerKey);

}  // namespace testsupport::pki
