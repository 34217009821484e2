// PEM-files signing through the stand-in PFS library, loaded from the folder the ceremony is told is the
// executable's.
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

#include "platform/crypt/Store.h"
#include "platform/ui/ErrorDialog.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "tests/project/xol/control/ceremony/CeremonyTestSupport.h"
#include "tests/support/ceremony/CeremonyPki.h"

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
    // The ceremony is over: its key is not kept.
    EXPECT_TRUE(control_->signingCertificate.pfsKey.empty());
}

class PemFilesCeremony : public PemFiles {
protected:
    // Lists the PEM-files certificate of `identity`, chooses it and returns the server's answers.
    std::vector<std::string> chooseWith(const pki::Entity& identity, Ledrane::Ceremony& server) {
        useFiles(identity);
        std::vector<std::string> certs, outTokens;
        std::string err, issuer = "any", serial = "00";
        std::vector<int> subCodes;
        int code = 0;
        EXPECT_EQ(load(server.approvalXml(2)), 0);
        EXPECT_EQ(list(certs, err), 0) << err;
        EXPECT_TRUE(build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, subCodes)) << err;
        return server.answer(outTokens);
    }
    int relist(const pki::Entity& identity) {
        useFiles(identity);
        std::vector<std::string> certs;
        std::string err;
        return list(certs, err);
    }
    // Loads a ceremony of `server` and lists the user's PEM files in it, as good: a choice comes next.
    void listTheUsersFiles(Ledrane::Ceremony& server, std::vector<std::string>& certs) {
        useFiles({testPki().user.cert, testPki().user.key});
        ASSERT_EQ(load(server.approvalXml(1)), 0);
        std::string err;
        ASSERT_EQ(list(certs, err), 0) << err;
    }
    // The choice of any certificate, and what it gives back.
    struct Choice {
        std::vector<std::string> outTokens;
        std::string err, issuer = "any", serial = "00";
        std::vector<int> subCodes;
        int code = 0;
    };
    bool choose(Choice& c) {
        return build_calculate_hash_request(control_, c.issuer, c.serial, c.outTokens, c.err, c.code, c.subCodes);
    }
};

// A later listing decides with which certificate the pending approvals may still be signed.
TEST_F(PemFilesCeremony, ARefusedOrChangedCertificateNeverSignsThePendingApprovals) {
    const pki::Entity& user = testPki().user;
    struct Row {
        const char* name;
        const pki::Entity* second;
        int listed;
        int finished;
    } rows[] = {
        {"same certificate", &user, 0, 0},
        {"another certificate", &testPki().serverProductSigner, 0, 27},
        {"refused certificate", &testPki().revoked, 18, 27},
    };
    for (const auto& row : rows) {
        Ledrane::Ceremony server(serverKey(), {});
        const auto answers = chooseWith(user, server);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(relist(*row.second), row.listed) << row.name;
        if (row.listed != 0) {
            // The refused certificate's key is gone with its adoption.
            EXPECT_FALSE(control_->signingCertificate.pemFilesSigning) << row.name;
            EXPECT_TRUE(control_->signingCertificate.pfsKey.empty()) << row.name;
        }
        std::string signedToken, err;
        EXPECT_EQ(finish(answers, signedToken, &err), row.finished) << row.name << ": " << err;
        EXPECT_EQ(signedToken.empty(), row.finished != 0) << row.name;
        End_Session(control_);
    }
}

// The library's signature failed: 46, and nothing is sent as if signed.
TEST_F(PemFilesCeremony, AFailedLibrarySignatureFailsTheFinish) {
    Ledrane::Ceremony server(serverKey(), {});
    const auto answers = chooseWith({testPki().user.cert, testPki().user.key}, server);
    // Key material the library cannot use.
    control_->signingCertificate.pfsKey.assign(16, 0x5a);
    std::string signedToken, err;
    EXPECT_EQ(finish(answers, signedToken, &err), 46);
    EXPECT_EQ(err, "Sign with PEM files function failed.");
    EXPECT_TRUE(signedToken.empty());
}

// The library is loaded from an absolute path only: a relative folder is refused, never searched.
TEST_F(PemFiles, ARelativeLibraryPathIsRefused) {
    Korvath::SigCtrl::ceremonyServices().moduleFolder = [] { return std::string("pfs/standin/"); };
    useFiles({testPki().user.cert, testPki().user.key});
    std::vector<std::string> certs;
    std::string err;
    Before_Load(control_);
    EXPECT_EQ(list(certs, err), 43);
    EXPECT_EQ(err, "Cannot load library \"pfs/standin/libLumoPfs.so\".");
    EXPECT_EQ(control_->signingCertificate.pfsLibrary, nullptr);
}

// A library path the ANSI code page cannot hold still gives the catalog's message, never "corrupted".
TEST_F(PemFiles, ALibraryPathOutsideTheCodePageKeepsItsCode) {
    Korvath::SigCtrl::ceremonyServices().moduleFolder = [] { return std::string("/nonexistent/\xce\xa9/"); };
    std::vector<std::string> certs;
    std::string err;
    Before_Load(control_);
    EXPECT_EQ(list(certs, err), 43);
    EXPECT_EQ(err, "Cannot load library \"/nonexistent/?/libLumoPfs.so\".");
}

// The machine no longer trusts the test PKI's root.
void distrustRoot() {
    namespace pc = platform::crypt;
    pc::HCERTSTORE store = pc::CertOpenSystemStoreA(0, "ROOT");
    ASSERT_NE(store, nullptr);
    while (pc::PCCERT_CONTEXT cert = pc::CertEnumCertificatesInStore(store, nullptr))
        ASSERT_TRUE(pc::CertDeleteCertificateFromStore(cert));
    pc::CertCloseStore(store, 0);
}

// The choice checks the PEM-files certificate anew: one no longer valid since the listing is refused, even
// moments after the listing found it good.
TEST_F(PemFilesCeremony, ACertificateThatTurnedBadSinceTheListingIsRefusedAtTheChoice) {
    Ledrane::Ceremony server(serverKey(), {});
    std::vector<std::string> certs;
    listTheUsersFiles(server, certs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(certs.size(), 1u);
    distrustRoot();
    if (HasFatalFailure()) return;
    Choice choice;
    EXPECT_FALSE(choose(choice));
    EXPECT_EQ(choice.code, 18);
    EXPECT_TRUE(choice.outTokens.empty());
}

// The PEM-files certificate is checked again when it is chosen, as a stored one is: the validation service
// replaced here stands behind the ceremony's cache, and the choice does not take the listing's verdict.
TEST_F(PemFilesCeremony, CertificateChoiceChecksThePemFilesCertificate) {
    Ledrane::Ceremony server(serverKey(), {});
    std::vector<std::string> certs;
    listTheUsersFiles(server, certs);
    if (HasFatalFailure()) return;
    // Revoked since it was listed.
    Korvath::SigCtrl::ceremonyServices().validateCertificate = [](const Meridane::Util::ByteBuffer&,
                                                                  Meridane::Crypto::CertStatus& status) {
        status.revoked = 1;
        return 0;
    };
    Choice choice;
    EXPECT_FALSE(choose(choice));
    EXPECT_EQ(choice.code, 18);
    EXPECT_TRUE(choice.outTokens.empty());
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

// The listing is the one record of the signing mode: what it offered is what may be chosen and how the
// tokens name the signer, whatever the setting says by the time of the choice.
TEST_F(PemFilesCeremony, TheListingDecidesWhatMayBeChosen) {
    const pki::Entity& user = testPki().user;
    std::vector<std::string> certs, outTokens;
    std::string err;
    std::vector<int> subCodes;
    int code = 0;
    auto chooseUser = [&] {
        std::string issuer = testsupport::ceremony::issuerCommonName(user.cert.get());
        std::string serial = testsupport::ceremony::serialText(user.cert.get());
        outTokens.clear();
        err.clear();
        code = 0;
        return build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, subCodes);
    };
    // A PEM-files listing that offered nothing: the user's stored certificate was never offered.
    {
        Ledrane::Ceremony server(serverKey(), {});
        ASSERT_EQ(load(server.approvalXml(1)), 0);
        EXPECT_EQ(list(certs, err), 11);
        EXPECT_FALSE(chooseUser());
        EXPECT_EQ(code, 107);
        EXPECT_EQ(err, "Error in finding Chosen Certificate!");
    }
    // A store listing after a PEM-files one: the adopted key goes, the stored certificate signs.
    {
        useFiles(testPki().serverProductSigner);
        Ledrane::Ceremony server(serverKey(), {});
        ASSERT_EQ(load(server.approvalXml(1)), 0);
        ASSERT_EQ(list(certs, err), 0) << err;
        ASSERT_TRUE(control_->signingCertificate.pemFilesSigning);
        setHkcu(kPem, "Enabled", "0");
        certs.clear();
        ASSERT_EQ(list(certs, err), 0) << err;
        EXPECT_FALSE(control_->signingCertificate.pemFilesSigning);
        EXPECT_TRUE(control_->signingCertificate.pfsKey.empty());
        ASSERT_TRUE(chooseUser()) << code << " " << err;
        server.answer(outTokens);
        ASSERT_EQ(server.clientApprovals().size(), 1u);
        EXPECT_EQ(server.clientApprovals()[0].certificate, pki::certDer(user.cert.get()));
        const Ledrane::Element* service = server.clientApprovals()[0].root.find("protocol/signing-service");
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->text, "Client");
    }
    // The setting switched off after a PEM-files listing: the tokens still name the PEM-files signer.
    {
        setHkcu(kPem, "Enabled", "1");
        useFiles(user);
        Ledrane::Ceremony server(serverKey(), {Ledrane::Generation::V4, "4.0", Ledrane::Generation::V4, false});
        ASSERT_EQ(load(server.approvalXml(1)), 0);
        ASSERT_EQ(list(certs, err), 0) << err;
        setHkcu(kPem, "Enabled", "0");
        ASSERT_TRUE(chooseUser()) << code << " " << err;
        server.answer(outTokens);
        ASSERT_EQ(server.clientApprovals().size(), 1u);
        const Ledrane::Element* service = server.clientApprovals()[0].root.find("protocol/signing-service");
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->text, "PemFilesClient");
    }
}

}  // namespace
}  // namespace ceremonytest
