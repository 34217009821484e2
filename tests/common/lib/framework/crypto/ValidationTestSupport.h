#pragma once
// Fixture of the validation tests: the loopback test PKI served over HTTP, its root in the user's
// "ROOT" store and its intermediate in "CA" (FIPS compliance is required, as the product always has it), and the
// process-wide trust-point and FIPS holders reset around each test.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/pki/TestPki.h"

namespace cryptotest {

namespace pki = testsupport::pki;
using Korvath::Crypto::CertValidationStatus;
using Korvath::Profile::IProfileReader;
using Korvath::Util::SmartPtr;

using Settings = std::vector<std::pair<std::u16string, std::u16string>>;
SmartPtr<IProfileReader> memorySettings(const Settings& values);
// A REG_SZ value under HKEY_LOCAL_MACHINE.
void setMachineText(const std::string& key, const char* name, const std::string& text);
Korvath::Util::DateTime atUnix(int64_t seconds);
void addToUserStore(const char16_t* store, const pki::Cert& cert);
void removeFromUserStore(const char16_t* store, const pki::Cert& cert);

// The tri-states and codes a test compares, in one line.
std::string describe(const CertValidationStatus& s);

class ValidationTest : public CryptoTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Service 15 of a CryptoAPI verification context with these settings, at `at` (default: the PKI's now).
    CertValidationStatus validate(const pki::Cert& cert, const Settings& settings = {}, int64_t at = 0);
    pki::Entity issue(pki::CertSpec spec, const pki::Entity* issuer = nullptr);

    testsupport::http::LoopbackHttpServer server_;
    std::unique_ptr<pki::TestPki> pki_;
};

}  // namespace cryptotest
