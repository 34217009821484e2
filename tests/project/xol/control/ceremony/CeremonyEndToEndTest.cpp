// The whole ceremony over wss against the real executable, with the stand-in server product on the other
// side of the page: the user's certificates imported with meridane-certimport, the test PKI's CRLs served
// on loopback.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <filesystem>
#include <functional>

#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/ceremony/PageClient.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/server/PrivateMachine.h"
#include "tests/support/server/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
namespace pki = testsupport::pki;
using Ledrane::Generation;

const pki::TestPki& testPki() { return testsupport::ceremony::ceremonyPki(); }
const Ledrane::SigningKey& serverKey() { return testsupport::ceremony::serverProductKey(); }
using testsupport::ceremony::issuerCommonName;
using testsupport::ceremony::serialText;
using testsupport::ceremony::PageClient;
using testsupport::ceremony::Reply;
using testsupport::ceremony::runCeremony;

class CeremonyEndToEnd : public ::testing::Test {
protected:
    testsupport::server::PrivateMachine machine{{"qiv-ceremony", {"root", "root3"}, true}};
    const fs::path home = machine.home();
    testsupport::ceremony::ScopedCeremonyPki pki_;
    testsupport::server::ServerProcess server_;
    int port = 0;

    void SetUp() override {
        ASSERT_EQ(machine.error(), "");
        ASSERT_EQ(testsupport::ceremony::prepareCeremonyMachine(testPki(), (home / "files").string()), "");
        set(false, "Meridane Halvern\\Loganddetails", "LogLevel", "31");
    }
    void TearDown() override {
        server_.kill();
        if (HasFailure()) std::cerr << "--- server log ---\n" << machine.log().substr(0, 20000);
    }
    void set(bool localMachine, const std::string& subkey, const std::string& name, const std::string& value) {
        ASSERT_TRUE(testsupport::ceremony::setProductValue(
            localMachine ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER, subkey, name, value));
    }
    // An installation folder with the PFS stand-in beside a copy of the executable (the library is looked
    // for beside the running executable only).
    std::string installWithPfsLibrary() {
        const fs::path out = std::getenv("MERIDANE_OUT_DIR"), bin = home / "bin";
        fs::create_directories(bin);
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().filename() != "meridane-qiv") fs::create_symlink(e.path(), bin / e.path().filename());
        fs::copy_file(out / "meridane-qiv", bin / "meridane-qiv");
        fs::create_symlink(fs::path(std::getenv("MERIDANE_PFS_DIR")) / "standin" / "libLumoPfs.so", bin / "libLumoPfs.so");
        return (bin / "meridane-qiv").string();
    }
    void start(const std::string& executable = testsupport::server::ServerProcess::executable()) {
        server_.start(home / "console.txt", executable);
        std::string why;
        port = server_.waitForPort(&why);
        ASSERT_NE(port, 0) << why;
    }
    std::unique_ptr<PageClient> connect() {
        std::string error;
        auto page = PageClient::connect(port, &error);
        EXPECT_TRUE(page) << error;
        return page;
    }
};

struct Row {
    const char* name;
    Generation approval;
    const char* max;
    Generation hash;
    int approvals;
};

class WholeCeremonyOverWss : public CeremonyEndToEnd, public ::testing::WithParamInterface<Row> {};

TEST_P(WholeCeremonyOverWss, SignedTokenVerifiesWithTheChosenCertificate) {
    const Row row = GetParam();
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    Ledrane::Ceremony server(serverKey(), {row.approval, row.max, row.hash, false});
    EXPECT_EQ(runCeremony(*client, server, testPki().user.cert.get(), row.approvals), "");
}

INSTANTIATE_TEST_SUITE_P(Table, WholeCeremonyOverWss,
                         ::testing::Values(Row{"v2_one", Generation::V2, "3.0", Generation::V3, 1},
                                           Row{"v3_three", Generation::V3, "3.0", Generation::V3, 3},
                                           Row{"v4_one", Generation::V4, "4.0", Generation::V4, 1},
                                           Row{"v4_three", Generation::V4, "4.0", Generation::V4, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CeremonyEndToEnd, RefusalsReachThePageWithTheirCodes) {
    set(true, "Meridane Halvern\\Authentication", "AuthenticateServer", "1");
    ASSERT_TRUE(testsupport::ceremony::importCertificate(testPki().revoked.cert.get(), testPki().revoked.key.get(),
                                                         "MY", (home / "files").string())
                    .empty());
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    Ledrane::Ceremony server(serverKey(), {});
    // No trusted server list: the server product's certificate is refused.
    Reply r = client->sendParams(server.approvalXml(1));
    EXPECT_EQ(r.type, "ERROR");
    EXPECT_EQ(r.errCode, "17");
    // An approval token without its signed wrapper.
    const std::string unsignedToken = Ledrane::printElement(Ledrane::sampleApproval("a", false)) + '\0';
    r = client->sendParams(Ledrane::base64Encode(unsignedToken));
    EXPECT_EQ(r.errCode, "19");
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern\\Authentication",
                                                       "AuthenticateServer", "0"));
    // Tampered after signing.
    Ledrane::TokenOptions tampered;
    tampered.tamperAfterSigning = true;
    r = client->sendParams(server.approvalXml(1, tampered));
    EXPECT_EQ(r.errCode, "16");
    // A good load, then a certificate that is not there, then a revoked one.
    ASSERT_EQ(client->sendParams(server.approvalXml(2)).type, "CERT_LIST");
    client->socket().sendText(R"({"certName":{"issuer":"nobody","sn":"01"}})");
    EXPECT_EQ(client->next().type, "INFO");
    r = client->next();
    EXPECT_EQ(r.errCode, "107");
    std::vector<std::string> out = client->choose(testPki().revoked.cert.get(), 2, r);
    EXPECT_EQ(r.errCode, "18");
    // The hash tokens: client data hash, hash length, session.
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(Ledrane::Ceremony&, const std::vector<std::string>&)> answer;
        const char* code;
    } cases[] = {
        {"client data hash",
         [](auto& s, const auto& o) {
             Ledrane::HashContent c;
             c.clientDataHash = Ledrane::base64Encode(Ledrane::sha256("another"));
             return s.answer(o, {}, c);
         },
         "42"},
        {"hash length",
         [](auto& s, const auto& o) {
             Ledrane::HashContent c;
             c.hash = Ledrane::base64Encode(Ledrane::Bytes(20, 1));
             return s.answer(o, {}, c);
         },
         "21"},
        {"session",
         [](auto&, const auto& o) {
             Ledrane::Ceremony other(serverKey(), {});
             return other.answer({o[1], o[0]});
         },
         "27"},
    };
    for (const auto& c : cases) {
        out = client->choose(testPki().user.cert.get(), 2, r);
        ASSERT_EQ(out.size(), 2u) << r.errMessage;
        r = client->sendHashTokens(c.answer(server, out));
        EXPECT_EQ(r.type, "ERROR") << c.name;
        EXPECT_EQ(r.errCode, c.code) << c.name << ": " << r.errMessage;
        EXPECT_FALSE(r.errMessage.empty()) << c.name;
    }
}

TEST_F(CeremonyEndToEnd, PemFilesCeremonySignsThroughThePfsLibrary) {
    const std::string cert = (home / "files" / "pem-cert.pem").string(), key = (home / "files" / "pem-key.pem").string();
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, testPki().user.cert.get());
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, testPki().user.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    set(false, "Meridane Halvern\\PemFilesSigning", "Enabled", "1");
    set(false, "Meridane Halvern\\PemFilesSigning", "DefaultCertificate", cert);
    set(false, "Meridane Halvern\\PemFilesSigning", "DefaultKey", key);
    start(installWithPfsLibrary());
    auto client = connect();
    ASSERT_TRUE(client);
    Ledrane::Ceremony server(serverKey(), {Generation::V4, "4.0", Generation::V4, false});
    const Reply list = client->sendParams(server.approvalXml(3));
    ASSERT_EQ(list.type, "CERT_LIST") << list.errCode << " " << list.errMessage;
    EXPECT_EQ(list.certs, 1);
    Reply last;
    const auto outTokens = client->choose(testPki().user.cert.get(), 3, last);
    ASSERT_EQ(outTokens.size(), 3u) << last.errCode << " " << last.errMessage;
    const Reply done = client->sendHashTokens(server.answer(outTokens));
    ASSERT_EQ(done.type, "SIGNED_TOKEN") << done.errCode << " " << done.errMessage;
    EXPECT_EQ(server.checkSignedToken(done.signedToken, pki::certDer(testPki().user.cert.get())), "");
}

TEST_F(CeremonyEndToEnd, PemFilesWithoutTheLibraryIsRefusedWith43) {
    set(false, "Meridane Halvern\\PemFilesSigning", "Enabled", "1");
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    Ledrane::Ceremony server(serverKey(), {Generation::V4, "4.0", Generation::V4, false});
    const Reply list = client->sendParams(server.approvalXml(1));
    EXPECT_EQ(list.errCode, "43");
    EXPECT_NE(list.errMessage.find("Cannot load library"), std::string::npos) << list.errMessage;
    EXPECT_NE(machine.log().find("Dialog [15]"), std::string::npos);
}

TEST_F(CeremonyEndToEnd, TwoConnectionsInterleavingCeremoniesNeverMix) {
    start();
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a && b);
    Ledrane::Ceremony serverA(serverKey(), {Generation::V4, "4.0", Generation::V4, false});
    Ledrane::Ceremony serverB(serverKey(), {Generation::V3, "3.0", Generation::V3, false});
    ASSERT_EQ(a->sendParams(serverA.approvalXml(2)).type, "CERT_LIST");
    ASSERT_EQ(b->sendParams(serverB.approvalXml(1)).type, "CERT_LIST");
    Reply r;
    const auto outA = a->choose(testPki().user.cert.get(), 2, r);
    const auto outB = b->choose(testPki().user.cert.get(), 1, r);
    ASSERT_EQ(outA.size(), 2u);
    ASSERT_EQ(outB.size(), 1u);
    const auto hashA = serverA.answer(outA);
    const auto hashB = serverB.answer(outB);
    a->socket().sendText(R"({"inToken":")" + hashA[0] + R"("})");
    const Reply doneB = b->sendHashTokens(hashB);
    const Reply doneA = a->sendHashTokens({hashA[1]});
    ASSERT_EQ(doneA.type, "SIGNED_TOKEN") << doneA.errMessage;
    ASSERT_EQ(doneB.type, "SIGNED_TOKEN") << doneB.errMessage;
    EXPECT_EQ(serverA.checkSignedToken(doneA.signedToken, pki::certDer(testPki().user.cert.get())), "");
    EXPECT_EQ(serverB.checkSignedToken(doneB.signedToken, pki::certDer(testPki().user.cert.get())), "");
}

TEST_F(CeremonyEndToEnd, APageThatClosesMidCeremonyLeavesTheServerServing) {
    start();
    {
        auto a = connect();
        ASSERT_TRUE(a);
        Ledrane::Ceremony server(serverKey(), {});
        ASSERT_EQ(a->sendParams(server.approvalXml(3)).type, "CERT_LIST");
        Reply r;
        const auto out = a->choose(testPki().user.cert.get(), 3, r);
        ASSERT_EQ(out.size(), 3u);
        a->socket().sendText(R"({"inToken":")" + server.answer(out)[0] + R"("})");
    }
    // The next page runs a whole ceremony on a fresh state.
    auto b = connect();
    ASSERT_TRUE(b);
    Ledrane::Ceremony server(serverKey(), {});
    EXPECT_EQ(runCeremony(*b, server, testPki().user.cert.get(), 1), "");
}

}  // namespace
