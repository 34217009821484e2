/*
 * Prepares the surroundings for validation tests and runs single validations in them. SetUp builds
 * a test PKI around the test server's address, serves it there and puts its root and intermediate
 * into the user's stores, so a chain can be built and checked without outside help. Settings reach
 * the code by two ways: an in-memory profile passed to a module, and text values in the machine
 * registry. FIPS settings, the trust-point store and the maker certificate outlive a fixture, so
 * they are reset around each test.
 */
#include "tests/common/lib/framework/crypto/ValidationTestSupport.h"

#include <sstream>

#include "common/lib/framework/crypto/FipsSettings.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/MakerCaCheck.h"
#include "common/lib/framework/cryptocapi/TrustPoints.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "platform/base/Time.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Store.h"
#include "platform/registry/Registry.h"
#include "tests/support/http/PkiRoutes.h"
#include "tests/support/pki/Keys.h"

namespace cryptotest {

namespace pc = platform::crypt;

// An empty map gives a profile without values, which leaves the code under test to its defaults.
SmartPtr<IProfileReader> memorySettings(const Settings& values) {
    auto p = Korvath::Profile::MemoryProfile::create();
    for (const auto& [key, value] : values) p->put(key.c_str(), value.c_str(), true);
    return p;
}

// Creates the key if it is missing and opens it otherwise. A failed ASSERT leaves only this
// helper; the calling test runs on.
void setMachineText(const std::string& key, const char* name, const std::string& text) {
    platform::HKEY k = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExA(platform::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                        platform::KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    // The size counts the terminating zero, as REG_SZ expects: "1" is stored as two bytes, an
    // empty text as one.
    ASSERT_EQ(platform::RegSetValueExA(k, name, 0, platform::REG_SZ, reinterpret_cast<const platform::BYTE*>(text.c_str()),
                                       static_cast<platform::DWORD>(text.size() + 1)),
              0);
    platform::RegCloseKey(k);
}

Korvath::Util::DateTime atUnix(int64_t seconds) {
    return Korvath::Util::DateTime(platform::unixSecondsToTicks1601(seconds));
}

void addToUserStore(const char16_t* store, const pki::Cert& cert) {
    pc::HCERTSTORE s = pc::CertOpenSystemStoreW(nullptr, store);
    ASSERT_TRUE(s);
    const pki::Bytes der = pki::certDer(cert.get());
    // Replacing an existing entry keeps one copy when the same certificate is added again.
    EXPECT_TRUE(pc::CertAddEncodedCertificateToStore(s, pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size()),
                                                     pc::CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    pc::CertCloseStore(s, 0);
}

void removeFromUserStore(const char16_t* store, const pki::Cert& cert) {
    pc::HCERTSTORE s = pc::CertOpenSystemStoreW(nullptr, store);
    ASSERT_TRUE(s);
    const pki::Bytes der = pki::certDer(cert.get());
    // CERT_FIND_EXISTING compares against a certificate context, so the DER has to be wrapped in
    // one first.
    pc::PCCERT_CONTEXT probe = pc::CertCreateCertificateContext(pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size()));
    pc::PCCERT_CONTEXT found = pc::CertFindCertificateInStore(s, pc::kDefaultEncoding, 0, pc::CERT_FIND_EXISTING, probe, nullptr);
    // Deleting also frees the found context, so only the probe is freed below. A certificate that
    // is not in the store is no error.
    if (found) pc::CertDeleteCertificateFromStore(found);
    pc::CertFreeCertificateContext(probe);
    pc::CertCloseStore(s, 0);
}

// Tests compare the whole line, so a new field or another order changes their expected strings.
// currentlyExpired and fipsIssuerRejected are not in it and need checks of their own.
std::string describe(const CertValidationStatus& s) {
    std::ostringstream o;
    o << "sig=" << s.signatureInvalid << " exp=" << s.expired << " nyv=" << s.notYetValid << " untr=" << s.untrusted
      << " rev=" << s.revoked << " self=" << s.selfSigned << " fips=" << s.fipsAlgorithmRejected
      << " path=" << s.pathIncomplete << " pol=" << s.policyInvalid << " code=" << s.validationCode
      << " mode=" << s.revocationMode;
    return o.str();
}

void ValidationTest::SetUp() {
    CryptoTest::SetUp();
    Korvath::Crypto::FipsSettings::resetForTesting();
    Korvath::Crypto::JITC::resetTrustPointStoreForTesting();
    pki_ = std::make_unique<pki::TestPki>(server_.baseUrl());
    testsupport::http::servePki(server_, *pki_);
    // ROOT grants the trust; CA only supplies the intermediate for building the chain.
    addToUserStore(u"ROOT", pki_->root.cert);
    addToUserStore(u"CA", pki_->intermediate.cert);
}

void ValidationTest::TearDown() {
    Korvath::Crypto::FipsSettings::resetForTesting();
    Korvath::Crypto::JITC::resetTrustPointStoreForTesting();
    // An empty buffer takes back the maker certificate that a derived fixture may have set.
    Korvath::Crypto::setMakerCaCertificate(Korvath::Util::ByteBuffer());
    CryptoTest::TearDown();
}

// Goes straight to the CAPI service, so the maker rule and the other overrides of the manager's
// facade play no part. A time of 0 stands for the PKI's own "now".
CertValidationStatus ValidationTest::validate(const pki::Cert& cert, const Settings& settings, int64_t at) {
    using namespace Korvath::Crypto;
    auto module = CAPIModule::createVerifyContext(memorySettings(settings), String(), 24, 0xF0000000u);
    auto service = SmartPtr<ICertValidation>::dynamic_from(module->getService(kCertValidation));
    return service->validateCert(derOf(cert.get()), atUnix(at ? at : pki_->now));
}

pki::Entity ValidationTest::issue(pki::CertSpec spec, const pki::Entity* issuer) {
    // Static, so the numbering runs on across tests: the first call in the process uses slot 20,
    // the next 21.
    static int slot = 20;   // slots the test PKI itself does not use
    return pki_->issue(spec, pki::pooledRsaKey(slot++), issuer);
}

}  // namespace cryptotest
