// The whole ceremony over wss against the real executable, with the stand-in server product on the other
// side of the page: the user's certificates imported with meridane-certimport, the test PKI's CRLs served
// on loopback.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/session/ProcessUser.h"
#include "tests/support/cdut/DefaultSetup.h"
#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/wsclient/WsClient.h"

namespace {

namespace fs = std::filesystem;
namespace pki = testsupport::pki;
using namespace std::chrono_literals;
using Ledrane::Generation;

const pki::TestPki& testPki() { return testsupport::ceremony::ceremonyPki(); }
const Ledrane::SigningKey& serverKey() { return testsupport::ceremony::serverProductKey(); }
using testsupport::ceremony::issuerCommonName;
using testsupport::ceremony::serialText;

struct Reply {
    std::string type, errCode, errMessage, outToken, signedToken;
    int certs = 0;
};

Reply parse(const std::string& text) {
    Reply r;
    rapidjson::Document d;
    d.Parse(text.c_str());
    if (!d.IsObject()) return r;
    auto get = [&d](const char* name) {
        return d.HasMember(name) && d[name].IsString() ? std::string(d[name].GetString()) : std::string();
    };
    r.type = get("type");
    r.errCode = get("errCode");
    r.errMessage = get("errMessage");
    r.outToken = get("outToken");
    r.signedToken = get("signedToken");
    if (d.HasMember("certList") && d["certList"].IsArray()) r.certs = static_cast<int>(d["certList"].Size());
    return r;
}

std::string json(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

class CeremonyEndToEnd : public ::testing::Test {
protected:
    fs::path home, userTemp;
    testsupport::ceremony::ScopedCeremonyPki pki_;
    pid_t pid = -1;
    int port = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/qiv-ceremony-XXXXXX";
        home = ::mkdtemp(tmpl);
        fs::create_directories(home / "tmp");
        userTemp = home / "tmp" / ("meridane-qiv-" + std::to_string(::getuid()));
        ::setenv("MERIDANE_PLATFORM_ROOT", (home / "root").c_str(), 1);
        ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        for (const char* v : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) ::unsetenv(v);
        for (const char* root : {"root", "root3"}) {
            fs::create_directories(home / root / "session");
            std::ofstream(home / root / "session" / "console") << "user=" << platform::getProcessUserName() << "\n";
        }
        // A valid CDUT in the data folder: start-up takes it at once instead of retrying for one.
        ASSERT_TRUE(testsupport::cdut::seedDefaultSetup((home / "data").string()));
        fs::create_directories(home / "files");
        ASSERT_EQ(testsupport::ceremony::installPki(testPki(), (home / "files").string()), "");
        ASSERT_EQ(testsupport::ceremony::importCertificate(testPki().user.cert.get(), testPki().user.key.get(), "MY",
                                                           (home / "files").string()),
                  "");
        set(true, "Meridane Halvern\\Authentication", "AuthenticateServer", "0");
        set(false, "Meridane Halvern\\Loganddetails", "LogLevel", "31");
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (HasFailure()) std::cerr << "--- server log ---\n" << read(userTemp / "meridane-qiv.log").substr(0, 20000);
        fs::remove_all(home);
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void set(bool machine, const std::string& subkey, const std::string& name, const std::string& value) {
        ASSERT_TRUE(testsupport::ceremony::setProductValue(
            machine ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER, subkey, name, value));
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
    void start(const std::string& executable = std::string()) {
        const std::string program =
            executable.empty() ? std::string(std::getenv("MERIDANE_OUT_DIR")) + "/meridane-qiv" : executable;
        const fs::path console = home / "console.txt";
        pid = ::fork();
        if (pid == 0) {
            int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        static const std::regex listening("listening on wss://localhost:(\\d+)");
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            std::smatch m;
            const std::string text = read(console);
            if (std::regex_search(text, m, listening)) {
                port = std::stoi(m[1]);
                return;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                FAIL() << "the server ended early:\n" << text;
            }
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the server did not start listening";
    }
    std::unique_ptr<TestSupport::WsClient> connect() {
        std::string error;
        auto client = TestSupport::WsClient::connect("127.0.0.1", port, &error);
        EXPECT_TRUE(client) << error;
        if (!client) return nullptr;
        auto version = client->receive();
        EXPECT_TRUE(version && parse(*version).type == "VERSION");
        return client;
    }
    static Reply next(TestSupport::WsClient& client) {
        auto text = client.receive();
        if (text) return parse(*text);
        Reply none;
        none.type = "none";
        return none;
    }
    static Reply sendParams(TestSupport::WsClient& client, const std::string& approvalXml) {
        client.sendText(R"({"params":{"ApprovalXML":")" + json(approvalXml) + R"(","ApprovalName":"Contract"}})");
        return next(client);
    }
    // Sends "certName" for a certificate: the INFO reply, then the OUT_TOKENs (or an ERROR).
    static std::vector<std::string> choose(TestSupport::WsClient& client, X509* cert, int approvals, Reply& last) {
        client.sendText(R"({"certName":{"issuer":")" + json(issuerCommonName(cert)) + R"(","sn":")" + serialText(cert) +
                        R"("}})");
        std::vector<std::string> tokens;
        last = next(client);
        if (last.type != "INFO") return tokens;
        for (int i = 0; i < approvals; ++i) {
            last = next(client);
            if (last.type != "OUT_TOKEN") return tokens;
            tokens.push_back(last.outToken);
        }
        return tokens;
    }
    // Sends each "inToken"; the reply to the last one.
    static Reply sendHashTokens(TestSupport::WsClient& client, const std::vector<std::string>& tokens) {
        for (const auto& t : tokens) client.sendText(R"({"inToken":")" + t + R"("})");
        return next(client);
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
    const Reply list = sendParams(*client, server.approvalXml(row.approvals));
    ASSERT_EQ(list.type, "CERT_LIST") << list.errCode << " " << list.errMessage;
    EXPECT_EQ(list.certs, 1);
    Reply last;
    const auto outTokens = choose(*client, testPki().user.cert.get(), row.approvals, last);
    ASSERT_EQ(outTokens.size(), static_cast<size_t>(row.approvals)) << last.errCode << " " << last.errMessage;
    const Reply done = sendHashTokens(*client, server.answer(outTokens));
    ASSERT_EQ(done.type, "SIGNED_TOKEN") << done.errCode << " " << done.errMessage;
    EXPECT_EQ(server.checkSignedToken(done.signedToken, pki::certDer(testPki().user.cert.get())), "");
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
    Reply r = sendParams(*client, server.approvalXml(1));
    EXPECT_EQ(r.type, "ERROR");
    EXPECT_EQ(r.errCode, "17");
    // An approval token without its signed wrapper.
    const std::string unsignedToken = Ledrane::printElement(Ledrane::sampleApproval("a", false)) + '\0';
    r = sendParams(*client, Ledrane::base64Encode(unsignedToken));
    EXPECT_EQ(r.errCode, "19");
    ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern\\Authentication",
                                                       "AuthenticateServer", "0"));
    // Tampered after signing.
    Ledrane::TokenOptions tampered;
    tampered.tamperAfterSigning = true;
    r = sendParams(*client, server.approvalXml(1, tampered));
    EXPECT_EQ(r.errCode, "16");
    // A good load, then a certificate that is not there, then a revoked one.
    ASSERT_EQ(sendParams(*client, server.approvalXml(2)).type, "CERT_LIST");
    client->sendText(R"({"certName":{"issuer":"nobody","sn":"01"}})");
    EXPECT_EQ(next(*client).type, "INFO");
    r = next(*client);
    EXPECT_EQ(r.errCode, "107");
    std::vector<std::string> out = choose(*client, testPki().revoked.cert.get(), 2, r);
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
        out = choose(*client, testPki().user.cert.get(), 2, r);
        ASSERT_EQ(out.size(), 2u) << r.errMessage;
        r = sendHashTokens(*client, c.answer(server, out));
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
    const Reply list = sendParams(*client, server.approvalXml(3));
    ASSERT_EQ(list.type, "CERT_LIST") << list.errCode << " " << list.errMessage;
    EXPECT_EQ(list.certs, 1);
    Reply last;
    const auto outTokens = choose(*client, testPki().user.cert.get(), 3, last);
    ASSERT_EQ(outTokens.size(), 3u) << last.errCode << " " << last.errMessage;
    const Reply done = sendHashTokens(*client, server.answer(outTokens));
    ASSERT_EQ(done.type, "SIGNED_TOKEN") << done.errCode << " " << done.errMessage;
    EXPECT_EQ(server.checkSignedToken(done.signedToken, pki::certDer(testPki().user.cert.get())), "");
}

TEST_F(CeremonyEndToEnd, PemFilesWithoutTheLibraryIsRefusedWith43) {
    set(false, "Meridane Halvern\\PemFilesSigning", "Enabled", "1");
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    Ledrane::Ceremony server(serverKey(), {Generation::V4, "4.0", Generation::V4, false});
    const Reply list = sendParams(*client, server.approvalXml(1));
    EXPECT_EQ(list.errCode, "43");
    EXPECT_NE(list.errMessage.find("Cannot load library"), std::string::npos) << list.errMessage;
    EXPECT_NE(read(userTemp / "meridane-qiv.log").find("Dialog [15]"), std::string::npos);
}

TEST_F(CeremonyEndToEnd, TwoConnectionsInterleavingCeremoniesNeverMix) {
    start();
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a && b);
    Ledrane::Ceremony serverA(serverKey(), {Generation::V4, "4.0", Generation::V4, false});
    Ledrane::Ceremony serverB(serverKey(), {Generation::V3, "3.0", Generation::V3, false});
    ASSERT_EQ(sendParams(*a, serverA.approvalXml(2)).type, "CERT_LIST");
    ASSERT_EQ(sendParams(*b, serverB.approvalXml(1)).type, "CERT_LIST");
    Reply r;
    const auto outA = choose(*a, testPki().user.cert.get(), 2, r);
    const auto outB = choose(*b, testPki().user.cert.get(), 1, r);
    ASSERT_EQ(outA.size(), 2u);
    ASSERT_EQ(outB.size(), 1u);
    const auto hashA = serverA.answer(outA);
    const auto hashB = serverB.answer(outB);
    a->sendText(R"({"inToken":")" + hashA[0] + R"("})");
    const Reply doneB = sendHashTokens(*b, hashB);
    const Reply doneA = sendHashTokens(*a, {hashA[1]});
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
        ASSERT_EQ(sendParams(*a, server.approvalXml(3)).type, "CERT_LIST");
        Reply r;
        const auto out = choose(*a, testPki().user.cert.get(), 3, r);
        ASSERT_EQ(out.size(), 3u);
        a->sendText(R"({"inToken":")" + server.answer(out)[0] + R"("})");
    }
    // The next page runs a whole ceremony on a fresh state.
    auto b = connect();
    ASSERT_TRUE(b);
    Ledrane::Ceremony server(serverKey(), {});
    ASSERT_EQ(sendParams(*b, server.approvalXml(1)).type, "CERT_LIST");
    Reply r;
    const auto out = choose(*b, testPki().user.cert.get(), 1, r);
    ASSERT_EQ(out.size(), 1u);
    const Reply done = sendHashTokens(*b, server.answer(out));
    ASSERT_EQ(done.type, "SIGNED_TOKEN") << done.errMessage;
    EXPECT_EQ(server.checkSignedToken(done.signedToken, pki::certDer(testPki().user.cert.get())), "");
}

}  // namespace
