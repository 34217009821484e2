#pragma once
// The user's certificate stores of the current platform root, filled as a user would: identities and CA
// certificates through meridane-certimport, CRLs through the store interface.
#include <string>

#include "tests/support/pki/TestPki.h"

namespace testsupport::ceremony {

// Writes PEM files into `dir` and runs meridane-certimport (from MERIDANE_OUT_DIR) into `store`; the
// tool's output on failure.
// `options` are further arguments of the tool (a provider and container, say).
std::string importCertificate(X509* cert, EVP_PKEY* key, const std::string& store, const std::string& dir,
                              const std::string& options = {});
bool addCrl(X509_CRL* crl, const char* store = "CA");
// Root into ROOT, the intermediate into CA, both CRLs into CA: every certificate of the PKI validates.
std::string installPki(const pki::TestPki& pki, const std::string& dir);

// The machine of a whole ceremony: the PKI installed, the user's certificate and key in "MY" (files written
// to `dir`), server authentication off. Empty on success, else what failed.
std::string prepareCeremonyMachine(const pki::TestPki& pki, const std::string& dir);

}  // namespace testsupport::ceremony
