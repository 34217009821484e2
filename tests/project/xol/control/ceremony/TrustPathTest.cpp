// The positive trust path of the server's signer: trusted through the CDUT whitelist or through the signed
// registry records, and refused by each when the record does not name it or its signature is not the
// signer's.
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>

#include "common/lib/util/Base64.h"
#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "tests/project/xol/control/ceremony/CeremonyTestSupport.h"
#include "tests/support/cdut/CdutTestAccess.h"
#include "tests/support/cdut/CdutToken.h"
#include "tests/support/cdut/SignedSetting.h"
#include "tests/support/ceremony/RegistryValues.h"

namespace ceremonytest {
namespace {

namespace cdut = testsupport::cdut;

const char kTrusted[] = "Meridane Halvern\\Authentication\\TrustedServers";

// The server certificate's texts as the trust check compares them.
struct ServerNames {
    std::string issuer, serial, publicKey;
};

ServerNames serverNames() {
    const auto& der = serverKey().certificateDer();
    CertDetails details;
    EXPECT_EQ(nbcGetCertDetails(Meridane::Util::ByteBuffer(der.data(), static_cast<int>(der.size())), details), 0);
    ServerNames n{details.issuer, details.serialNumber, details.rsaPublicKey};
    Bridge::normalizeIssuerName(n.issuer);
    return n;
}

// Base64 of an RSA/SHA-256 signature over the text as UTF-16LE, as the records are signed.
std::string recordSignature(const std::string& text, EVP_PKEY* key) {
    std::string wide;
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t size = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(wide.data()), wide.size()), 1);
    std::string sig(size, '\0');
    EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                             reinterpret_cast<const unsigned char*>(wide.data()), wide.size()),
              1);
    const auto text64 = Meridane::Util::base64_encode(Meridane::Util::ByteBuffer(sig.data(), static_cast<int>(size)));
    return std::string(text64.ansi(), static_cast<size_t>(text64.ansi_length()));
}

std::string jsonRecord(const std::string& type, const std::string& issuer, const std::string& serial,
                       const std::string& key, const std::string& signature) {
    auto esc = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    };
    return R"({"type":")" + type + R"(","issuer":")" + esc(issuer) + R"(","serialNumber":")" + serial +
           R"(","public":")" + key + R"(","signature":")" + signature + R"("})";
}

class TrustPath : public CeremonyTest {
protected:
    void SetUp() override {
        CeremonyTest::SetUp();
        unsetHklm("Meridane Halvern\\Authentication", "AuthenticateServer");
        names = serverNames();
        signer = cdut::materialKey("cdut-signer.key");
    }
    void TearDown() override {
        SetCdut(nullptr);
        CeremonyTest::TearDown();
    }
    // Holds a CDUT of the build's signer whose whitelist claim is the JSON value given.
    void holdCdutWithWhitelist(const std::string& whitelistJson) {
        const std::string payload = R"({"iat":1,"whitelist":)" + whitelistJson + "}";
        const std::string token = cdut::signRs256(
            cdut::headerJson({cdut::materialCert("cdut-signer.pem"), cdut::materialCert("maker-ca.pem")}), payload,
            signer.get());
        auto held = std::make_shared<CDUT::CDUTObj>(token);
        CDUT::CdutTestAccess::markVerified(*held);  // as the server's verification would, but for the whitelist
        SetCdut(held);
    }
    void setRecord(platform::HKEY hive, const std::string& name, const std::map<std::string, std::string>& values) {
        for (const auto& [value, text] : values)
            ASSERT_TRUE(testsupport::ceremony::setProductValue(hive, std::string(kTrusted) + "\\" + name, value, text));
    }
    int loadOne() {
        Ledrane::Ceremony server(serverKey(), {});
        return load(server.approvalXml(1));
    }

    ServerNames names;
    pki::Key signer;
};

TEST_F(TrustPath, CdutWhitelist) {
    const std::string isnSignature = recordSignature(names.issuer + names.serial, signer.get());
    const std::string keySignature = recordSignature(names.publicKey, signer.get());
    struct Row {
        const char* name;
        std::string whitelist;
        int expected;
    } rows[] = {
        {"issuer and serial", "[" + jsonRecord("ISN", names.issuer, names.serial, "", isnSignature) + "]", 0},
        {"public key", "[" + jsonRecord("PUBK", "", "", names.publicKey, keySignature) + "]", 0},
        // The key is named but not signed: only the signed fields count.
        {"unsigned key beside a signed other server",
         "[" + jsonRecord("ISN", "CN=Other", "01", names.publicKey, recordSignature("CN=Other01", signer.get())) + "]",
         17},
        {"signature of another key", "[" + jsonRecord("ISN", names.issuer, names.serial, "",
                                                      recordSignature(names.issuer + names.serial,
                                                                      testPki().user.key.get())) + "]",
         17},
        {"empty whitelist", "[]", 17},
        // A whitelist that cannot be read trusts no one: 17, so that a newer CDUT is sought.
        {"not an array of records", R"("[{")", 17},
    };
    for (const auto& row : rows) {
        holdCdutWithWhitelist(row.whitelist);
        EXPECT_EQ(loadOne(), row.expected) << row.name;
    }
}

TEST_F(TrustPath, RegistryRecordsMachineBeforeUser) {
    const std::string isnSignature = recordSignature(names.issuer + names.serial, signer.get());
    const std::map<std::string, std::string> good = {
        {"Type", "ISN"}, {"Issuer", names.issuer}, {"SerialNumber", names.serial}, {"Signature", isnSignature}};
    const std::map<std::string, std::string> other = {{"Type", "ISN"},
                                                      {"Issuer", "CN=Other"},
                                                      {"SerialNumber", "01"},
                                                      {"Signature", recordSignature("CN=Other01", signer.get())}};
    // No record: refused.
    EXPECT_EQ(loadOne(), 17);
    // A user record alone trusts the server.
    setRecord(platform::HKEY_CURRENT_USER, "user", good);
    EXPECT_EQ(loadOne(), 0);
    // Machine records come first: once the machine has any, the user's are not read.
    setRecord(platform::HKEY_LOCAL_MACHINE, "machine", other);
    EXPECT_EQ(loadOne(), 17);
    setRecord(platform::HKEY_LOCAL_MACHINE, "machine", good);
    EXPECT_EQ(loadOne(), 0);
    // A record whose signature is not the CDUT signer's is dropped (and the user's, unsigned now, too).
    testsupport::ceremony::deleteProductValue(platform::HKEY_CURRENT_USER, std::string(kTrusted) + "\\user",
                                              "Signature");
    auto forged = good;
    forged["Signature"] = recordSignature(names.issuer + names.serial, testPki().user.key.get());
    setRecord(platform::HKEY_LOCAL_MACHINE, "machine", forged);
    EXPECT_EQ(loadOne(), 17);
}

// A CDUT whose whitelist does not parse is not adopted.
TEST(CdutWhitelist, AWhitelistThatDoesNotParseFailsVerification) {
    const std::string header =
        cdut::headerJson({cdut::materialCert("cdut-signer.pem"), cdut::materialCert("maker-ca.pem")});
    const auto key = cdut::materialKey("cdut-signer.key");
    const std::string good = cdut::signRs256(header, R"({"iat":1,"whitelist":[]})", key.get());
    const std::string bad = cdut::signRs256(header, R"({"iat":1,"whitelist":"[{"})", key.get());
    EXPECT_NO_THROW(CDUT::CDUTObj(good).verify(100));
    EXPECT_ANY_THROW(CDUT::CDUTObj(bad).verify(100));
}

}  // namespace
}  // namespace ceremonytest
