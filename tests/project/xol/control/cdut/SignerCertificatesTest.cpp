#include <gtest/gtest.h>

#include <cstdlib>

#include "project/xol/control/bridgestate/CdutHolder.h"
#include "project/xol/control/bridgestate/SignerCertificates.h"
#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "tests/support/cdut/CdutToken.h"
#include "tests/support/cdut/SignedSetting.h"
#include "tests/support/pki/CertBuilder.h"
#include "tests/support/pki/Keys.h"

namespace {
using namespace testsupport;

std::vector<unsigned char> der(const std::string& pem) {
    std::vector<unsigned char> out;
    Bridge::pemToDer(pem.c_str(), out);
    return out;
}

std::vector<unsigned char> bytes(const Meridane::Util::ByteBuffer& b) {
    return std::vector<unsigned char>(b.data(), b.data() + b.size());
}

TEST(PemToDer, TakesTheFirstKnownTypeInPreferenceOrder) {
    EXPECT_EQ(der("-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----\n"
                  "-----BEGIN CERTIFICATE-----\r\nQ0VS\r\nVA==\r\n-----END CERTIFICATE-----\n"),
              (std::vector<unsigned char>{'C', 'E', 'R', 'T'}));
    EXPECT_EQ(der("-----BEGIN ENCRYPTED PRIVATE KEY-----\nS0VZ"), (std::vector<unsigned char>{'K', 'E', 'Y'}));
    EXPECT_TRUE(der("-----BEGIN PUBLIC KEY-----\nS0VZ\n-----END PUBLIC KEY-----\n").empty());
    EXPECT_TRUE(der("").empty());
}

TEST(SignerCertificates, BuiltInSignerStandsInUntilACdutIsHeld) {
    Bridge::storeCdut(nullptr);
    EXPECT_EQ(bytes(Bridge::get_cdut_sign_cert()), pki::certDer(cdut::materialCert("cdut-signer.pem").get()));
    EXPECT_EQ(bytes(Bridge::get_pe_sign_cert()), pki::certDer(cdut::materialCert("code-signing.pem").get()));

    pki::CertSpec spec;
    spec.subject = {{"CN", "held signer"}};
    spec.notAfter = 4'000'000'000;
    pki::Cert other = pki::issueCert(spec, pki::pooledRsaKey(3), nullptr, pki::pooledRsaKey(3));
    auto held = std::make_shared<CDUT::CDUTObj>(cdut::signRs256(cdut::headerJson(std::vector<pki::Cert>{other}), "{\"iat\":1}",
                                                                pki::pooledRsaKey(3).get()));
    Bridge::storeCdut(held);
    EXPECT_EQ(bytes(Bridge::get_cdut_sign_cert()), pki::certDer(other.get()));
    Bridge::storeCdut(std::make_shared<CDUT::CDUTObj>(cdut::signRs256("{\"alg\":\"RS256\",\"x5c\":[]}", "{}",
                                                                      pki::pooledRsaKey(3).get())));
    EXPECT_TRUE(Bridge::get_cdut_sign_cert().empty());
    Bridge::storeCdut(nullptr);
}

struct SettingCase {
    const char* name;
    std::function<std::string()> text;   // nullptr: variable unset
    int result;
    std::string value;
};

class SettingTable : public testing::TestWithParam<SettingCase> {};

TEST_P(SettingTable, ReadsSignedSettingsFromTheEnvironment) {
    const char* var = "QIV_TEST_SIGNED_SETTING";
    if (GetParam().text)
        setenv(var, GetParam().text().c_str(), 1);
    else
        unsetenv(var);
    std::string value = "before";
    EXPECT_EQ(Bridge::decodeAndValidateSetting(var, value), GetParam().result);
    EXPECT_EQ(value, GetParam().value);
    unsetenv(var);
}

const int64_t kFuture = 4'000'000'000;

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingTable,
    testing::Values(
        SettingCase{"Unset", nullptr, -2, ""},
        SettingCase{"SignedWithTheBuildsCodeSigningKey",
                    [] { return cdut::signedSetting("a;b", kFuture, cdut::materialKey("code-signing.key").get()); }, 0,
                    "a;b"},
        SettingCase{"EmptyValue",
                    [] { return cdut::signedSetting("", kFuture, cdut::materialKey("code-signing.key").get()); }, 0, ""},
        SettingCase{"Expired",
                    [] { return cdut::signedSetting("1", 1000, cdut::materialKey("code-signing.key").get()); }, -1, ""},
        SettingCase{"SignedByTheCdutSigner",
                    [] { return cdut::signedSetting("1", kFuture, cdut::materialKey("cdut-signer.key").get()); }, -1,
                    ""},
        SettingCase{"NotBase64", [] { return std::string("%%%"); }, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
