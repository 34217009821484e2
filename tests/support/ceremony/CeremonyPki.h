#pragma once
// The test PKI of the ceremony tests, its CRLs and OCSP served on loopback for the process's lifetime (at
// most ten minutes), and the stand-in server product's key: its certificate of that PKI.
#include <string>

#include "tests/support/ledrane/LedraneKey.h"
#include "tests/support/pki/TestPki.h"

namespace testsupport::ceremony {

const pki::TestPki& ceremonyPki();
const Ledrane::SigningKey& serverProductKey();
// The common name of a certificate's issuer and its serial number as the page sends them.
std::string issuerCommonName(X509* cert);
std::string serialText(X509* cert);

}  // namespace testsupport::ceremony
