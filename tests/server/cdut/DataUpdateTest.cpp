#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/JsonWebToken.h"
#include "server/core/DataUpdateProcedure.h"
#include "tests/server/cdut/FakeUpdateServices.h"
#include "tests/support/cdut/CdutToken.h"
#include "tests/support/pki/CertBuilder.h"
#include "tests/support/pki/Keys.h"

namespace {
using namespace Server;
using namespace testsupport;
using ServerTest::FakeUpdateServices;

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kTicks = 10'000'000;
const std::string kHost = "cdut.test.example";

pki::Cert makeCert(const std::string& cn, const std::string& eku, int slot, unsigned char serial,
                   int64_t notAfter = kNow + 86400 * 30) {
    pki::CertSpec spec;
    spec.subject = {{"O", "Test"}, {"CN", cn}};
    spec.serial = {serial};
    spec.notBefore = kNow - 86400;
    spec.notAfter = notAfter;
    spec.extendedKeyUsage = eku;
    return pki::issueCert(spec, pki::pooledRsaKey(slot), nullptr, pki::pooledRsaKey(slot));
}

struct Signer {
    pki::Cert cert;
    pki::Key key;
};

Signer goodSigner() {
    static Signer s{makeCert(kHost, "serverAuth", 0, 1), pki::pooledRsaKey(0)};
    return s;
}

// A CDUT issued `age` seconds before now, optionally carrying TLS material.
std::string token(int64_t age, const Signer& signer = goodSigner(), const std::string& tls = "") {
    std::string payload = "{\"iat\":" + std::to_string(kNow - age) + (tls.empty() ? "" : ",\"tlsCert\":" + tls) + "}";
    return cdut::signRs256(cdut::headerJson({signer.cert}), payload, signer.key.get());
}

std::string tlsClaim(const pki::Cert& cert, const std::string& keyText = "KEY PEM") {
    return "{\"certificate\":\"" + pki::base64(pki::certDer(cert.get())) + "\",\"privateKey\":\"" +
           pki::base64(keyText) + "\"}";
}

class DataUpdateTest : public ::testing::Test {
protected:
    FakeUpdateServices services;
    std::string appData;
    int64_t steady = 0;
    std::unique_ptr<DataUpdateProcedure> procedure;

    void SetUp() override {
        char pattern[] = "/tmp/cdut-test-XXXXXX";
        appData = mkdtemp(pattern);
        UpdateConfig config{"https://builtin.example/qiv/CDUT.txt", kHost, appData, "BUILT-IN KEY"};
        UpdateClock clock{[] { return kNow * kTicks; }, [this] { return steady; }};
        procedure = std::make_unique<DataUpdateProcedure>(services, config, clock, [] { return "pass"; });
        services.settings["QIV_CDUT_URLS"] = "https://a/;https://b/";
    }
    void TearDown() override { std::filesystem::remove_all(appData); }

    std::string folder() const { return appData + "/Meridane/Meridane Halvern/Data/"; }
    void store(const std::string& text) {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() + "cdut.txt", std::ios::binary) << text;
    }
    std::string stored() const {
        std::ifstream in(folder() + "cdut.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::shared_ptr<CDUT::CDUTObj> verified(const std::string& text) {
        auto obj = std::make_shared<CDUT::CDUTObj>(text);
        obj->verify(kNow);
        return obj;
    }
    UpdateResult startupRun(std::string& chain, std::string& key) {
        UpdateResult r;
        r.flags = kStartupRun;
        procedure->run("pass", "", chain, key, r.flags, r.expiry);
        return r;
    }
};

TEST_F(DataUpdateTest, EndpointsComeFromTheSignedSettingOrTheBuiltInList) {
    services.settings["QIV_CDUT_URLS"] = "a;;b;";
    EXPECT_EQ(procedure->endpoints(), (std::vector<std::string>{"a", "b"}));
    services.settings["QIV_CDUT_URLS"] = "";
    EXPECT_TRUE(procedure->endpoints().empty());
    services.settings.erase("QIV_CDUT_URLS");
    EXPECT_EQ(procedure->endpoints(), (std::vector<std::string>{"https://builtin.example/qiv/CDUT.txt"}));
    services.invalidSettings["QIV_CDUT_URLS"] = "x";
    EXPECT_EQ(procedure->endpoints(), (std::vector<std::string>{"https://builtin.example/qiv/CDUT.txt"}));
}

TEST_F(DataUpdateTest, ValidEmptyEndpointListTriesNoDownloadAndUsesTheStoredCdut) {
    services.settings["QIV_CDUT_URLS"] = "";
    store(token(100));
    std::string chain, key;
    UpdateResult r = startupRun(chain, key);
    EXPECT_TRUE(services.fetched.empty());
    EXPECT_EQ(r.flags, kStartupRun);
    ASSERT_TRUE(services.held);
    EXPECT_EQ(services.held->tokenText, token(100));
}

TEST_F(DataUpdateTest, DataFolderFromTheSignedSetting) {
    services.settings["QIV_DATA_FOLDER"] = appData + "/elsewhere";
    EXPECT_EQ(procedure->dataFolder(), appData + "/elsewhere/");
    EXPECT_EQ(procedure->currentCertificatePath(), appData + "/elsewhere/localhost.pem");
    services.settings.erase("QIV_DATA_FOLDER");
    EXPECT_EQ(procedure->dataFolder(), folder());
}

struct DownloadCase {
    const char* name;
    std::function<std::string()> first;   // body of the first endpoint; empty: download fails
    bool firstTaken;
};

class DownloadOrder : public DataUpdateTest, public testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadOrder, SkipsWhatFailsAndTakesTheNextEndpoint) {
    std::string body = GetParam().first();
    if (body.empty())
        services.routes["https://a/"] = std::nullopt;
    else
        services.routes["https://a/"] = body;
    services.routes["https://b/"] = token(50);
    std::shared_ptr<CDUT::CDUTObj> out;
    EXPECT_EQ(procedure->downloadCdut(procedure->endpoints(), out), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->tokenText, GetParam().firstTaken ? body : token(50));
    EXPECT_EQ(services.fetched.size(), GetParam().firstTaken ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, DownloadOrder,
    testing::Values(
        DownloadCase{"Good", [] { return token(100); }, true},
        DownloadCase{"DownloadFails", [] { return std::string(); }, false},
        DownloadCase{"FutureIat", [] { return token(-5); }, false},
        DownloadCase{"NotAToken", [] { return std::string("<html>"); }, false},
        DownloadCase{"CnLonger", [] { return token(10, {makeCert(kHost + ".evil", "serverAuth", 1, 2), pki::pooledRsaKey(1)}); }, false},
        DownloadCase{"CnShorter", [] { return token(10, {makeCert("test.example", "serverAuth", 1, 3), pki::pooledRsaKey(1)}); }, false},
        DownloadCase{"NoTlsServerUsage", [] { return token(10, {makeCert(kHost, "codeSigning", 1, 4), pki::pooledRsaKey(1)}); }, false},
        DownloadCase{"NoExtendedKeyUsage", [] { return token(10, {makeCert(kHost, "", 1, 5), pki::pooledRsaKey(1)}); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataUpdateTest, AllEndpointsFailing) {
    services.routes["https://a/"] = std::nullopt;
    services.routes["https://b/"] = "garbage";
    std::shared_ptr<CDUT::CDUTObj> out = verified(token(1));
    EXPECT_EQ(procedure->downloadCdut(procedure->endpoints(), out), -1);
    EXPECT_FALSE(out);
}

TEST_F(DataUpdateTest, SignerIsJudgedNowNotAtItsIssueTime) {
    Signer revokedNow{makeCert(kHost, "serverAuth", 2, 6), pki::pooledRsaKey(2)};
    services.verdicts[pki::certDer(revokedNow.cert.get())] = 1;   // revoked or expired today, fine at iat
    services.routes["https://a/"] = token(86400 * 400, revokedNow);
    services.routes["https://b/"] = token(50);
    std::shared_ptr<CDUT::CDUTObj> out;
    ASSERT_EQ(procedure->downloadCdut(procedure->endpoints(), out), 0);
    EXPECT_EQ(out->tokenText, token(50));
    ASSERT_FALSE(services.validationTimes.empty());
    for (int64_t t : services.validationTimes) EXPECT_EQ(t, kNow);
}

TEST_F(DataUpdateTest, BudgetStopsFurtherEndpoints) {
    services.routes["https://a/"] = std::nullopt;
    services.routes["https://b/"] = token(50);
    services.duringFetch = [this] { steady += 31 * kTicks; };
    std::shared_ptr<CDUT::CDUTObj> out;
    EXPECT_EQ(procedure->downloadCdut(procedure->endpoints(), out, 30 * kTicks), -1);
    EXPECT_EQ(services.fetched, (std::vector<std::string>{"https://a/"}));
}

enum class Source { None, Held, Stored };
struct AdoptCase {
    const char* name;
    Source source;
    int64_t localAge;      // seconds before now
    int64_t downloadAge;   // -1: no download
    bool adopted;
};

class Adoption : public DataUpdateTest, public testing::WithParamInterface<AdoptCase> {};

TEST_P(Adoption, KeepsTheNewerByIssueTime) {
    const auto& c = GetParam();
    const std::string local = token(c.localAge);
    if (c.source == Source::Held) services.held = verified(local);
    if (c.source == Source::Stored) store(local);
    if (c.downloadAge >= 0) services.routes["https://a/"] = token(c.downloadAge);
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags & kCdutAdopted, c.adopted ? kCdutAdopted : 0);
    const bool none = c.source == Source::None && c.downloadAge < 0;
    EXPECT_EQ(r.flags & kNoValidCdut, none ? kNoValidCdut : 0);
    if (none) return;
    ASSERT_TRUE(services.held);
    EXPECT_EQ(services.held->tokenText, c.adopted ? token(c.downloadAge) : local);
    if (c.adopted) {
        EXPECT_EQ(stored(), token(c.downloadAge));
        struct stat st{};
        ASSERT_EQ(stat((folder() + "cdut.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else if (c.source == Source::Held) {
        EXPECT_FALSE(std::filesystem::exists(folder() + "cdut.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Adoption,
    testing::Values(AdoptCase{"NothingAtAll", Source::None, 0, -1, false},
                    AdoptCase{"DownloadOnly", Source::None, 0, 100, true},
                    AdoptCase{"HeldOnly", Source::Held, 100, -1, false},
                    AdoptCase{"StoredOnly", Source::Stored, 100, -1, false},
                    AdoptCase{"HeldOlder", Source::Held, 101, 100, true},
                    AdoptCase{"HeldSameTime", Source::Held, 100, 100, false},
                    AdoptCase{"HeldNewer", Source::Held, 99, 100, false},
                    AdoptCase{"StoredOlder", Source::Stored, 101, 100, true},
                    AdoptCase{"StoredSameTime", Source::Stored, 100, 100, false},
                    AdoptCase{"StoredNewer", Source::Stored, 50, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataUpdateTest, StoredCdutIsReadOnlyWhileNoneIsHeld) {
    store(token(10));
    services.held = verified(token(500));
    procedure->runDataUpdate();
    EXPECT_EQ(services.held->tokenText, token(500));
    EXPECT_EQ(services.holdCalls, 0);
}

TEST_F(DataUpdateTest, RefusedStoredCdutIsHandedOnAsNoneAndKeptOnDisk) {
    Signer wrong{makeCert("someone.else", "serverAuth", 1, 7), pki::pooledRsaKey(1)};
    store(token(10, wrong));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kNoValidCdut);
    EXPECT_EQ(services.holdCalls, 1);
    EXPECT_FALSE(services.held);
    EXPECT_EQ(stored(), token(10, wrong));
}

TEST_F(DataUpdateTest, OversizedStoredFileIsRefusedUnread) {
    store(std::string(Jwt::kMaxTokenBytes + 1, 'A'));
    EXPECT_EQ(procedure->runDataUpdate().flags, kNoValidCdut);
    EXPECT_FALSE(services.held);
}

TEST_F(DataUpdateTest, StartupRunTakesTheTlsMaterialOfAStoredCdut) {
    pki::Cert tls = makeCert("localhost", "serverAuth", 3, 8);
    store(token(10, goodSigner(), tlsClaim(tls, "THE KEY")));
    std::string chain, key;
    UpdateResult r = startupRun(chain, key);
    EXPECT_EQ(r.flags, kStartupRun);
    EXPECT_EQ(key, "THE KEY");
    EXPECT_EQ(pki::certDer(pki::certFromPem(chain).get()), pki::certDer(tls.get()));
}

TEST_F(DataUpdateTest, UndecryptableKeyLeavesTheOutputsEmpty) {
    store(token(10, goodSigner(), tlsClaim(makeCert("localhost", "serverAuth", 3, 8))));
    services.decryptResult = -8;
    std::string chain = "old", key = "old";
    UpdateResult r = startupRun(chain, key);
    EXPECT_EQ(r.flags, kStartupRun);
    EXPECT_TRUE(chain.empty());
    EXPECT_TRUE(key.empty());
    EXPECT_TRUE(services.held);   // the CDUT stays in force for its other claims
}

TEST_F(DataUpdateTest, MalformedTlsClaimEndsTheRunWithoutMaterial) {
    store(token(10, goodSigner(), "[1]"));
    std::string chain, key;
    UpdateResult r = startupRun(chain, key);
    EXPECT_EQ(r.flags, kStartupRun);
    EXPECT_TRUE(chain.empty());
}

class TlsRefresh : public DataUpdateTest {
protected:
    pki::Cert current = makeCert("localhost", "serverAuth", 3, 9, 1'900'000'000);
    void SetUp() override {
        DataUpdateTest::SetUp();
        services.held = verified(token(1000));
        std::filesystem::create_directories(folder());
    }
    void writeCurrent() { std::ofstream(folder() + "localhost.pem") << pki::certPem(current.get()); }
};

TEST_F(TlsRefresh, SameCertificateOnlyAdopts) {
    writeCurrent();
    services.routes["https://a/"] = token(10, goodSigner(), tlsClaim(current));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kCdutAdopted);
    EXPECT_EQ(r.expiry, 0);
}

TEST_F(TlsRefresh, AnotherCertificateReportsTheCurrentOnesExpiry) {
    writeCurrent();
    services.routes["https://a/"] = token(10, goodSigner(), tlsClaim(makeCert("localhost", "serverAuth", 4, 10)));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kCdutAdopted | kNewerTlsCert);
    EXPECT_EQ(r.expiry, 1'900'000'000LL * kTicks);
}

TEST_F(TlsRefresh, MissingCurrentCertificateIsCritical) {
    services.routes["https://a/"] = token(10, goodSigner(), tlsClaim(current));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kCdutAdopted | kCriticalError);
}

TEST_F(TlsRefresh, UnreadableCurrentCertificateIsCriticalOutsideStartup) {
    std::ofstream(folder() + "localhost.pem") << "not a certificate";
    services.routes["https://a/"] = token(10, goodSigner(), tlsClaim(current));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kCdutAdopted | kCriticalError);
}

TEST_F(DataUpdateTest, SecondConcurrentRunReturnsAtOnce) {
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    services.routes["https://a/"] = token(10);
    bool first_ = true;
    services.duringFetch = [&] {
        if (!std::exchange(first_, false)) return;
        entered.set_value();
        releaseFuture.wait();
    };
    std::thread first([&] { procedure->runDataUpdate(); });
    entered.get_future().wait();
    int flags = kStartupRun;
    int64_t expiry = 7;
    std::string chain = "x", key = "y";
    procedure->run("pass", "", chain, key, flags, expiry);
    EXPECT_EQ(flags, kStartupRun);
    EXPECT_EQ(expiry, 7);
    release.set_value();
    first.join();
    EXPECT_EQ(services.fetched.size(), 1u);
}

}  // namespace
