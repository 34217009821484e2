#pragma once
// The test PKI of the ceremony tests with its CRLs and OCSP served on loopback, and the stand-in server
// product's key (its certificate of that PKI). One per test: the server stops when the object goes.
#include <memory>
#include <string>

#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/ledrane/LedraneKey.h"
#include "tests/support/pki/TestPki.h"

namespace testsupport::ceremony {

class ScopedCeremonyPki {
public:
    ScopedCeremonyPki();
    ~ScopedCeremonyPki();
    ScopedCeremonyPki(const ScopedCeremonyPki&) = delete;
    ScopedCeremonyPki& operator=(const ScopedCeremonyPki&) = delete;

private:
    http::LoopbackHttpServer server_;
    std::unique_ptr<pki::TestPki> pki_;
    std::unique_ptr<Ledrane::SigningKey> key_;
};

// Those of the ScopedCeremonyPki alive now (a test's).
const pki::TestPki& ceremonyPki();
const Ledrane::SigningKey& serverProductKey();
// The common name of a certificate's issuer and its serial number as the page sends them.
std::string issuerCommonName(X509* cert);
std::string serialText(X509* cert);

}  // namespace testsupport::ceremony
