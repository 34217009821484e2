#pragma once
// Fixture of the ceremony tests: a private platform root whose stores hold the test PKI and the user's
// identity, the stand-in server's key trusted as a root, and the ceremony's exports called as the server
// calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/ceremony/CControl.h"
#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/crypt/TestPki.h"
#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/pki/TestPki.h"

namespace ceremonytest {

namespace pki = testsupport::pki;

const pki::TestPki& testPki();
const Ledrane::SigningKey& serverKey();
std::vector<Meridane::Util::ByteBuffer> decodeAll(const std::vector<std::string>& base64Texts);

class CeremonyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void setHklm(const std::string& subkey, const std::string& name, const std::string& value);
    void setHkcu(const std::string& subkey, const std::string& name, const std::string& value);
    void unsetHklm(const std::string& subkey, const std::string& name);
    // Imports an identity into the user's MY store.
    void importIdentity(const pki::Entity& identity);

    // Runs "params": Before_Load, Get_MParameters, After_Load. 0 or the code.
    int load(const std::string& approvalXml, std::string* err = nullptr);
    // Runs "certName" for a certificate; the tokens on success.
    bool choose(X509* cert, std::vector<std::string>& outTokens, std::string& err, int& code,
                std::vector<int>* subCodes = nullptr);
    // Runs Res_Hash1 and Finish_Approvals; 0 (signedToken filled) or the code.
    int finish(const std::vector<std::string>& hashTokens, std::string& signedToken, std::string* err = nullptr);

    testsupport::crypt::ScopedPlatformRoot root_;
    testsupport::ceremony::ScopedCeremonyPki pki_;
    CControl* control_ = nullptr;
    std::string previousTmp_;
};

}  // namespace ceremonytest
