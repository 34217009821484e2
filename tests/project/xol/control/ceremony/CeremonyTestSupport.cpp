/*
 * Drives a whole ceremony for the tests through the exported bridge calls, on the fixture's one
 * control_. A test calls load, then choose, then finish: load hands in the approval tokens, choose
 * turns a certificate into the outgoing tokens, and finish takes the hash tokens answered to
 * those. Each test gets its own temporary folder, certificate store and product values, and
 * teardown ends the session and resets the process-wide services.
 */
#include "tests/project/xol/control/ceremony/CeremonyTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>

#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/util/Base64.h"
#include "common/lib/util/String.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/ceremony/Services.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/ceremony/CeremonyPki.h"

namespace ceremonytest {

using Meridane::Util::ByteBuffer;

const pki::TestPki& testPki() { return testsupport::ceremony::ceremonyPki(); }
const Ledrane::SigningKey& serverKey() { return testsupport::ceremony::serverProductKey(); }

std::vector<ByteBuffer> decodeAll(const std::vector<std::string>& texts) {
    std::vector<ByteBuffer> out;
    for (const auto& t : texts) out.push_back(Meridane::Util::base64_decode(Meridane::Util::String(t.c_str())));
    return out;
}

// The order matters: TMPDIR has to point below root_ before the store is filled and any ceremony
// runs, so that temporary files land in this test's folder.
void CeremonyTest::SetUp() {
    // Caches and the refused-certificate file go to a temporary folder of this test's own.
    if (const char* previous = std::getenv("TMPDIR")) previousTmp_ = previous;
    const std::string tmp = root_.path() + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_EQ(testsupport::ceremony::installPki(testPki(), root_.path()), "");
    importIdentity({testPki().user.cert, testPki().user.key});
    // The server product's certificate is trusted by switching the list check off; trust-list tests undo it.
    setHklm("Meridane Halvern\\Authentication", "AuthenticateServer", "0");
}

void CeremonyTest::TearDown() {
    // An empty previousTmp_ stands for a TMPDIR that was unset or empty before the test; both end
    // as unset.
    if (previousTmp_.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", previousTmp_.c_str(), 1);
    End_Session(control_);
    Korvath::SigCtrl::resetCeremonyServices();
    Korvath::CryptoManager::CryptoManager::resetForTesting();
}

// A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
void CeremonyTest::setHklm(const std::string& subkey, const std::string& name, const std::string& value) {
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, subkey, name, value));
}

void CeremonyTest::setHkcu(const std::string& subkey, const std::string& name, const std::string& value) {
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, subkey, name, value));
}

void CeremonyTest::unsetHklm(const std::string& subkey, const std::string& name) {
    testsupport::ceremony::deleteProductValue(platform::HKEY_LOCAL_MACHINE, subkey, name);
}

void CeremonyTest::importIdentity(const pki::Entity& identity) {
    ASSERT_EQ(testsupport::ceremony::importCertificate(identity.cert.get(), identity.key.get(), "MY", root_.path()), "");
}

// Replays the page's load sequence, with both parameters set between Before_Load and After_Load.
// One err and code pair is passed through all the calls, and subCodes are dropped.
int CeremonyTest::load(const std::string& approvalXml, std::string* errOut) {
    Before_Load(control_);
    std::string err;
    int code = 0;
    std::string name = "ApprovalXML", value = approvalXml;
    Get_MParameters(control_, name, value, err, code);
    name = "ApprovalName";
    value = "Contract";
    Get_MParameters(control_, name, value, err, code);
    int unused = 0;
    CertDetails details;
    std::vector<int> subCodes;
    After_Load(control_, unused, unused, unused, unused, err, code, details, subCodes);
    if (errOut) *errOut = err;
    // The error text decides, not the code: code 16 with a text returns 16, while any code with an
    // empty text returns 0.
    return err.empty() ? 0 : code;
}

// Finds the certificate by issuer common name and serial text, as the page would, so it must
// already be in the store.
bool CeremonyTest::choose(X509* cert, std::vector<std::string>& outTokens, std::string& err, int& code,
                          std::vector<int>* subCodes) {
    std::string issuer = testsupport::ceremony::issuerCommonName(cert), serial = testsupport::ceremony::serialText(cert);
    std::vector<int> codes;
    const bool ok = build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, codes);
    if (subCodes) *subCodes = codes;
    return ok;
}

// Decodes each text through Res_Hash1 in the order given, then finishes with all of them in one
// call; as in load, an empty error text means 0.
int CeremonyTest::finish(const std::vector<std::string>& hashTokens, std::string& signedToken, std::string* errOut) {
    std::vector<ByteBuffer> tokens;
    for (auto text : hashTokens) {
        ByteBuffer token;
        unsigned int count = 0;
        Res_Hash1(control_, text, token, count);
        tokens.push_back(token);
    }
    std::string err;
    int code = 0;
    std::vector<int> subCodes;
    Finish_Approvals(control_, err, code, tokens, signedToken, subCodes);
    if (errOut) *errOut = err;
    return err.empty() ? 0 : code;
}

}  // namespace ceremonytest
