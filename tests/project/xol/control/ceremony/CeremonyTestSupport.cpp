#include "tests/project/xol/control/ceremony/CeremonyTestSupport.h"

#include <openssl/bn.h>

#include "common/lib/framework/crypto/CryptoManager.h"
#include "common/lib/util/Base64.h"
#include "common/lib/util/String.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/ceremony/Services.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/http/PkiRoutes.h"

namespace ceremonytest {

using Meridane::Util::ByteBuffer;

namespace {
// CRLs, issuers and OCSP of the test PKI on loopback, for the process's tests.
testsupport::http::LoopbackHttpServer& pkiServer() {
    static testsupport::http::LoopbackHttpServer server(
        testsupport::http::ServerOptions{false, "", "", std::chrono::seconds(600)});
    return server;
}
}  // namespace

const pki::TestPki& testPki() {
    static const pki::TestPki& p = [] () -> const pki::TestPki& {
        static pki::TestPki made(pkiServer().baseUrl());
        testsupport::http::servePki(pkiServer(), made);
        return made;
    }();
    return p;
}

// The server product signs with its certificate of the test PKI.
const Ledrane::SigningKey& serverKey() {
    static Ledrane::SigningKey key(testPki().serverProductSigner.key.get(), testPki().serverProductSigner.cert.get());
    return key;
}

std::string commonNameOf(X509_NAME* name) {
    char buffer[256] = {};
    X509_NAME_get_text_by_NID(name, NID_commonName, buffer, sizeof buffer);
    return buffer;
}

std::string serialOf(X509* cert) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string text = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    if (text.size() % 2) text = "0" + text;
    return text;
}

std::vector<ByteBuffer> decodeAll(const std::vector<std::string>& texts) {
    std::vector<ByteBuffer> out;
    for (const auto& t : texts) out.push_back(Meridane::Util::base64_decode(Meridane::Util::String(t.c_str())));
    return out;
}

void CeremonyTest::SetUp() {
    ASSERT_EQ(testsupport::ceremony::installPki(testPki(), root_.path()), "");
    importIdentity({testPki().user.cert, testPki().user.key});
    // The server product's certificate is trusted by switching the list check off; trust-list tests undo it.
    setHklm("Meridane Halvern\\Authentication", "AuthenticateServer", "0");
}

void CeremonyTest::TearDown() {
    End_Session(control_);
    Korvath::SigCtrl::resetCeremonyServices();
    Korvath::CryptoManager::CryptoManager::resetForTesting();
}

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
    return err.empty() ? 0 : code;
}

bool CeremonyTest::choose(X509* cert, std::vector<std::string>& outTokens, std::string& err, int& code,
                          std::vector<int>* subCodes) {
    std::string issuer = commonNameOf(X509_get_issuer_name(cert)), serial = serialOf(cert);
    std::vector<int> codes;
    const bool ok = build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, codes);
    if (subCodes) *subCodes = codes;
    return ok;
}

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
