// PEM-files signing through the stand-in PFS library, loaded from the folder the ceremony is told is the
// executable's.
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ui/ErrorDialog.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/ceremony/Services.h"
#include "tests/project/xol/control/ceremony/CeremonyTestSupport.h"

namespace ceremonytest {
namespace {

const char* kPem = "Meridane Halvern\\PemFilesSigning";

class PemFiles : public CeremonyTest {
protected:
    void SetUp() override {
        CeremonyTest::SetUp();
        setHkcu(kPem, "Enabled", "1");
        useLibrary("standin");
        platform::ui::setDialogSink([this](const std::string& title, const std::string& text) {
            dialogs.push_back(title + ": " + text);
        });
    }
    void TearDown() override {
        platform::ui::setDialogSink(nullptr);
        CeremonyTest::TearDown();
    }
    void useLibrary(const std::string& kind) {
        const std::string folder = std::string(std::getenv("MERIDANE_PFS_DIR")) + "/" + kind + "/";
        Korvath::SigCtrl::ceremonyServices().moduleFolder = [folder] { return folder; };
    }
    // PEM files of an identity, named in the settings the library reads.
    void useFiles(const pki::Entity& identity) {
        const std::string cert = root_.path() + "/pem-cert.pem", key = root_.path() + "/pem-key.pem";
        FILE* f = std::fopen(cert.c_str(), "w");
        PEM_write_X509(f, identity.cert.get());
        std::fclose(f);
        f = std::fopen(key.c_str(), "w");
        PEM_write_PrivateKey(f, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        setHkcu(kPem, "DefaultCertificate", cert);
        setHkcu(kPem, "DefaultKey", key);
    }
    int list(std::vector<std::string>& certs, std::string& err, std::vector<int>* codes = nullptr) {
        std::vector<int> subCodes;
        const int r = nbridgeGetCertificateList(control_, certs, err, subCodes);
        if (codes) *codes = subCodes;
        return r;
    }
    std::vector<std::string> dialogs;
};

TEST_F(PemFiles, WholeCeremonySignsWithTheLibrarysKey) {
    useFiles({testPki().user.cert, testPki().user.key});
    Ledrane::Ceremony server(serverKey(), {Ledrane::Generation::V4, "4.0", Ledrane::Generation::V4, false});
    ASSERT_EQ(load(server.approvalXml(3)), 0);
    std::vector<std::string> certs, outTokens;
    std::string err, signedToken;
    ASSERT_EQ(list(certs, err), 0) << err;
    ASSERT_EQ(certs.size(), 1u);
    int code = 0;
    // Any issuer and serial: the PEM-files certificate is the only one.
    std::string issuer = "any", serial = "00";
    std::vector<int> subCodes;
    ASSERT_TRUE(build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, subCodes)) << err;
    // Three approvals are signed with one key: it is not wiped after the first.
    ASSERT_EQ(finish(server.answer(outTokens), signedToken, &err), 0) << err;
    EXPECT_EQ(server.checkSignedToken(signedToken, pki::certDer(testPki().user.cert.get())), "");
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(PemFiles, ClientMessagesAreSignedThroughTheLibrary) {
    useFiles({testPki().user.cert, testPki().user.key});
    setHklm("Meridane Halvern", "SignClientMessages", "1");
    Ledrane::Ceremony server(serverKey(), {Ledrane::Generation::V4, "4.0", Ledrane::Generation::V4, true});
    ASSERT_EQ(load(server.approvalXml(1)), 0);
    std::vector<std::string> certs, outTokens;
    std::string err, issuer = "any", serial = "00";
    std::vector<int> subCodes;
    int code = 0;
    ASSERT_EQ(list(certs, err), 0) << err;
    ASSERT_TRUE(build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, subCodes)) << err;
    try {
        server.answer(outTokens);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

TEST_F(PemFiles, LibraryFailures) {
    std::vector<std::string> certs;
    std::string err;
    Before_Load(control_);
    // No library in the folder.
    useLibrary("absent");
    EXPECT_EQ(list(certs, err), 43);
    const std::string path = std::string(std::getenv("MERIDANE_PFS_DIR")) + "/absent/libLumoPfs.so";
    EXPECT_EQ(err, "Cannot load library \"" + path + "\".");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], "15: " + err);
    End_Session(control_);
    // A library without its signing entry.
    useLibrary("nosign");
    Before_Load(control_);
    EXPECT_EQ(list(certs, err), 44);
    EXPECT_NE(err.find("\"PfsSign\""), std::string::npos) << err;
    End_Session(control_);
    // The library's own error codes: 11 passes silently, others become 45.
    useLibrary("standin");
    Before_Load(control_);
    setHkcu(kPem, "DefaultCertificate", "code:7");
    setHkcu(kPem, "DefaultKey", "unused");
    err.clear();
    EXPECT_EQ(list(certs, err), 45);
    EXPECT_EQ(err, "PfsGetCertificate returned an error with code 45.");
    EXPECT_EQ(dialogs.back(), "15: PfsGetCertificate returned an error with code 7.");
    setHkcu(kPem, "DefaultCertificate", "");
    err.clear();
    EXPECT_EQ(list(certs, err), 11);
    EXPECT_TRUE(err.empty());
    EXPECT_TRUE(certs.empty());
}

TEST_F(PemFiles, CertificateChecksFollowTheStoreRule) {
    // Revoked: refused with 18 and the finding; nothing listed and the control keeps no PEM-files state.
    useFiles({testPki().revoked.cert, testPki().revoked.key});
    std::vector<std::string> certs;
    std::string err;
    std::vector<int> codes;
    Before_Load(control_);
    EXPECT_EQ(list(certs, err, &codes), 18);
    EXPECT_EQ(err.rfind("The selected certificate is invalid.\n", 0), 0u) << err;
    EXPECT_NE(std::find(codes.begin(), codes.end(), 32), codes.end());
    EXPECT_TRUE(certs.empty());
    EXPECT_FALSE(control_->signingCertificate.pemFilesSigning);
    // Filtered out by the public-key filter: not listed, the flag stays off.
    useFiles({testPki().user.cert, testPki().user.key});
    setHklm("Meridane Halvern\\Certificate", "PublicKeyFilterIn", "EC");
    err.clear();
    EXPECT_EQ(list(certs, err), 0) << err;
    EXPECT_TRUE(certs.empty());
    EXPECT_FALSE(control_->signingCertificate.pemFilesSigning);
    EXPECT_TRUE(control_->signingCertificate.pfsKey.empty());
}

}  // namespace
}  // namespace ceremonytest
