/*
 * Drives CDUT update runs against fake services and a clock that the tests move by hand. A run
 * starts from the CDUT that is held or stored in the data folder, tries the endpoints in order for
 * a newer one, holds and stores what it adopts, and looks at the TLS certificate the CDUT carries;
 * flags and an expiry report the outcome. The base fixture owns the temporary folder, the services
 * and the clock, and derived fixtures add stalled calls, a current TLS certificate or parameters.
 * Tests set routes, settings, verdicts and hooks first, then run, then read what the services
 * recorded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/JsonWebToken.h"
#include "server/core/AppLog.h"
#include "server/core/CertificateNames.h"
#include "server/core/DataUpdateProcedure.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "tests/server/cdut/FakeUpdateServices.h"
#include "tests/support/cdut/CdutToken.h"
#include "tests/support/pki/CertBuilder.h"
#include "tests/support/pki/Keys.h"

namespace {
using namespace Server;
using namespace testsupport;
using ServerTest::FakeUpdateServices;

// The wall clock of the tests in Unix seconds. Token claims and certificate dates use seconds,
// while clocks, limits and the reported expiry use ticks, so values that cross over are multiplied
// by kTicks.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kTicks = 10'000'000;
const std::string kHost = "cdut.test.example";

// Uses the key of one slot both as the certificate's own key and as the signing key, with no
// issuer. By default the certificate is valid from a day before kNow to 30 days after it.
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

// The static keeps one certificate for the whole test process. Tests build the same token twice
// and compare the texts, and verdicts are looked up by the certificate's DER bytes, so a new
// certificate on each call could break both.
Signer goodSigner() {
    static Signer s{makeCert(kHost, "serverAuth", 0, 1), pki::pooledRsaKey(0)};
    return s;
}

// A CDUT issued `age` seconds before now, optionally carrying TLS material.
std::string token(int64_t age, const Signer& signer = goodSigner(), const std::string& tls = "") {
    // A negative age puts the issue time in the future: -5 gives kNow + 5. The tls text goes in as
    // raw JSON, which lets a test pass a claim of the wrong shape.
    std::string payload = "{\"iat\":" + std::to_string(kNow - age) + (tls.empty() ? "" : ",\"tlsCert\":" + tls) + "}";
    return cdut::signRs256(cdut::headerJson({signer.cert}), payload, signer.key.get());
}

// The fake bridge "decrypts" by handing the bytes back, so the claim carries the key in the clear.
std::string tlsClaim(const pki::Cert& cert, const std::string& keyText) {
    return "{\"certificate\":\"" + pki::base64(pki::certDer(cert.get())) + "\",\"privateKey\":\"" +
           pki::base64(keyText) + "\"}";
}
// A TLS certificate of the pooled key `slot` with that key.
std::string tlsClaim(int slot, unsigned char serial) {
    return tlsClaim(makeCert("localhost", "serverAuth", slot, serial), pki::keyPem(pki::pooledRsaKey(slot).get()));
}

class DataUpdateTest : public ::testing::Test {
protected:
    FakeUpdateServices services;
    std::string appData;
    ServerTest::FixedClock clock{kNow * kTicks};
    // Declared after the services and the clock it works with, so it is destroyed before them.
    std::unique_ptr<DataUpdateProcedure> procedure;

    void SetUp() override {
        char pattern[] = "/tmp/cdut-test-XXXXXX";
        appData = mkdtemp(pattern);
        UpdateConfig config{"https://builtin.example/qiv/CDUT.txt", kHost, appData, "BUILT-IN KEY"};
        procedure = std::make_unique<DataUpdateProcedure>(services, config, clock, "pass");
        // Two endpoints for each test that does not set its own list. An endpoint without a route
        // yields no CDUT, which the cases without a download rely on.
        services.settings["QIV_CDUT_URLS"] = "https://a/;https://b/";
    }
    void TearDown() override { std::filesystem::remove_all(appData); }

    // The default data folder below appData. The closing slash matters because file names are
    // appended directly.
    std::string folder() const { return appData + "/Meridane/Meridane Halvern/Data/"; }
    void store(const std::string& text) {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() + "cdut.txt", std::ios::binary) << text;
    }
    std::string stored() const {
        std::ifstream in(folder() + "cdut.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Brings a CDUT into the state of one that is already held: parsed, and verified at kNow.
    std::shared_ptr<CDUT::CDUTObj> verified(const std::string& text) {
        auto obj = std::make_shared<CDUT::CDUTObj>(text);
        obj->verify(kNow);
        return obj;
    }
    // The flags go in and come out through the same variable. A startup run with nothing to report
    // therefore returns kStartupRun, not 0.
    UpdateResult startupRun(std::string& chain, std::string& key) {
        UpdateResult r;
        r.flags = kStartupRun;
        procedure->run("", chain, key, r.flags, r.expiry);
        return r;
    }
};

TEST_F(DataUpdateTest, EndpointsComeFromTheSignedSettingOrTheBuiltInList) {
    services.settings["QIV_CDUT_URLS"] = "a;;b;";
    EXPECT_EQ(procedure->endpoints(), (std::vector<std::string>{"a", "b"}));
    // A setting that is present but empty means no endpoints at all; only a missing or invalid one
    // falls back to the built-in list.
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
    EXPECT_EQ(services.held->token(), token(100));
}

TEST_F(DataUpdateTest, DataFolderFromTheSignedSetting) {
    services.settings["QIV_DATA_FOLDER"] = appData + "/elsewhere";
    // The setting has no closing slash, and the procedure has to add it before file names are
    // appended.
    EXPECT_EQ(procedure->dataFolder(), appData + "/elsewhere/");
    EXPECT_EQ(procedure->currentCertificatePath(), appData + "/elsewhere/localhost.pem");
    services.settings.erase("QIV_DATA_FOLDER");
    EXPECT_EQ(procedure->dataFolder(), folder());
}

struct DownloadCase {
    const char* name;
    std::function<std::string()> first;   // body of the first endpoint; empty: download fails
    // Whether the first body is accepted. If so, the second endpoint must not be fetched at all.
    bool firstTaken;
};

class DownloadOrder : public DataUpdateTest, public testing::WithParamInterface<DownloadCase> {};

// The second endpoint always offers a good CDUT of age 50, so a refused first body shows in two
// ways: the result is token(50), and two fetches are recorded instead of one.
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
    EXPECT_EQ(out->token(), GetParam().firstTaken ? body : token(50));
    EXPECT_EQ(services.fetched.size(), GetParam().firstTaken ? 1u : 2u);
}

// CnLonger and CnShorter use cdut.test.example.evil and test.example, so a comparison by prefix or
// by suffix would let one of them through; the name has to match as a whole. The two usage cases
// show that a certificate without any extended key usage is refused just like one with the wrong
// usage.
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
    // Starts out filled, so that the check below proves a failed download clears the output rather
    // than leaving an older CDUT in it.
    std::shared_ptr<CDUT::CDUTObj> out = verified(token(1));
    EXPECT_EQ(procedure->downloadCdut(procedure->endpoints(), out), -1);
    EXPECT_FALSE(out);
}

TEST_F(DataUpdateTest, SignerIsJudgedNowNotAtItsIssueTime) {
    Signer revokedNow{makeCert(kHost, "serverAuth", 2, 6), pki::pooledRsaKey(2)};
    services.verdicts[pki::certDer(revokedNow.cert.get())] = 1;   // revoked or expired today, fine at iat
    // Issued 400 days ago. Were the signer validated at that time, the recorded validation times
    // would differ from kNow.
    services.routes["https://a/"] = token(86400 * 400, revokedNow);
    services.routes["https://b/"] = token(50);
    std::shared_ptr<CDUT::CDUTObj> out;
    ASSERT_EQ(procedure->downloadCdut(procedure->endpoints(), out), 0);
    EXPECT_EQ(out->token(), token(50));
    ASSERT_FALSE(services.validationTimes.empty());
    for (int64_t t : services.validationTimes) EXPECT_EQ(t, kNow);
}

TEST_F(DataUpdateTest, BudgetStopsFurtherEndpoints) {
    services.routes["https://a/"] = std::nullopt;
    services.routes["https://b/"] = token(50);
    // Each fetch costs 31 seconds of a 30-second limit. The second endpoint would deliver a good
    // CDUT, but the time is already gone when its turn comes.
    services.duringFetch = [this] { clock.steady += 31 * kTicks; };
    std::shared_ptr<CDUT::CDUTObj> out;
    EXPECT_EQ(procedure->downloadCdut(procedure->endpoints(), out, UpdateLimit(clock, 30 * kTicks, {})), -1);
    EXPECT_EQ(services.fetched, (std::vector<std::string>{"https://a/"}));
}

// Downloads that use up the run's time (two endpoints that answer nothing within the HTTP layer's own limit)
// come after the stored CDUT's check, which therefore still has its time.
TEST_F(DataUpdateTest, SilentEndpointsLeaveTheStoredCdutItsCheck) {
    store(token(100));
    services.routes["https://a/"] = std::nullopt;
    services.routes["https://b/"] = std::nullopt;
    // One fetch takes the run to 61 of its 120 seconds, so the second endpoint is still tried;
    // that one takes it to 122. A check of the stored CDUT placed after the downloads would find
    // no time left.
    services.duringFetch = [this] { clock.steady += 61 * kTicks; };
    std::string chain, key;
    int flags = kStartupRun;
    int64_t expiry = 0;
    UpdateRunOptions options;
    options.limit = UpdateLimit(clock, 120 * kTicks, {});
    procedure->run("", chain, key, flags, expiry, options);
    EXPECT_EQ(flags, kStartupRun);
    ASSERT_TRUE(services.held);
    EXPECT_EQ(services.held->token(), token(100));
    EXPECT_EQ(services.fetched, (std::vector<std::string>{"https://a/", "https://b/"}));
}

// A download or signer validation that does not come back: the run's deadline or a stop request ends it while
// the call still hangs, and later endpoints are not tried.
class StalledCall : public DataUpdateTest {
protected:
    // Fulfilled in TearDown, so during the test body the hook stays blocked until its own timeout.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic, as is callReturned, because the stalled call goes on in another thread after the run
    // has given up on it.
    std::atomic<bool> stop{false};
    std::atomic<bool> callReturned{false};

    // The hook of the stalled call: `trigger` ends the limit, then the call hangs until released.
    std::function<void()> stall(std::function<void()> trigger) {
        return [this, trigger, released = released] {
            trigger();
            released.wait_for(std::chrono::seconds(60));
            callReturned = true;
        };
    }
    // The order matters: release the call first, then wait up to 60 seconds (6000 times 10 ms) for
    // it to end, and only then remove the folder. Leaving earlier would let the abandoned call
    // touch a destroyed fixture.
    void TearDown() override {
        release.set_value();
        // The abandoned call ends by itself once released.
        for (int i = 0; i < 6000 && abandonedCallsRunning() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(abandonedCallsRunning(), 0);
        DataUpdateTest::TearDown();
    }
};

TEST_F(StalledCall, TheDeadlineEndsTheFirstDownload) {
    services.routes["https://a/"] = token(50);
    services.routes["https://b/"] = token(40);
    services.duringFetch = stall([this] { clock.steady += 31 * kTicks; });
    UpdateRunOptions options;
    options.limit = UpdateLimit(clock, 30 * kTicks, {});
    UpdateResult r = procedure->runDataUpdate(options);
    EXPECT_FALSE(callReturned);
    // Nothing is held or stored in this test, so giving up the download leaves no CDUT at all.
    EXPECT_EQ(r.flags, kNoValidCdut);
    EXPECT_EQ(services.fetched, (std::vector<std::string>{"https://a/"}));
}

TEST_F(StalledCall, AStopRequestEndsTheDownload) {
    services.routes["https://a/"] = token(50);
    services.routes["https://b/"] = token(40);
    services.duringFetch = stall([this] { stop = true; });
    UpdateRunOptions options;
    // A time of 0 does not end the run by itself: the first endpoint is still fetched, and it is
    // the stop request that cuts the run off.
    options.limit = UpdateLimit(clock, 0, [this] { return stop.load(); });
    UpdateResult r = procedure->runDataUpdate(options);
    EXPECT_FALSE(callReturned);
    EXPECT_EQ(r.flags, kNoValidCdut);
    EXPECT_EQ(services.fetched, (std::vector<std::string>{"https://a/"}));
}

TEST_F(StalledCall, TheDeadlineEndsTheSignerValidation) {
    services.routes["https://a/"] = token(50);
    // The download succeeds here and the signer's validation hangs. The downloaded CDUT must not
    // be handed out unchecked, so the output stays empty.
    services.duringValidation = stall([this] { clock.steady += 31 * kTicks; });
    std::shared_ptr<CDUT::CDUTObj> out;
    EXPECT_EQ(procedure->downloadCdut(procedure->endpoints(), out, UpdateLimit(clock, 30 * kTicks, {})), -1);
    EXPECT_FALSE(callReturned);
    EXPECT_FALSE(out);
}

TEST_F(StalledCall, AStoredCdutWhoseCheckRunsOutOfTimeIsNotCalledBadlySigned) {
    std::vector<std::string> lines;
    // The output and the mask outlive this test, and the lambda refers to a local vector, so both
    // are put back right after the run, before any expectation is checked.
    logWriter().setOutput([&lines](std::string_view l) { lines.emplace_back(l); });
    setLogMask(31);
    store(token(100));
    services.settings["QIV_CDUT_URLS"] = "";
    services.duringValidation = stall([this] { clock.steady += 31 * kTicks; });
    UpdateRunOptions options;
    options.limit = UpdateLimit(clock, 30 * kTicks, {});
    UpdateResult r = procedure->runDataUpdate(options);
    logWriter().setOutput({});
    setLogMask(kLogError);
    EXPECT_EQ(r.flags, kNoValidCdut);
    std::string all;
    for (const auto& l : lines) all += l;
    EXPECT_NE(all.find("The validation of the CDUT signer certificate ran out of time."), std::string::npos) << all;
    EXPECT_NE(all.find("The CDUT from the local storage folder could not be checked in time."), std::string::npos);
    // Running out of time says nothing about the signature, so the log must not blame the
    // certificate.
    EXPECT_EQ(all.find("signed with an invalid certificate"), std::string::npos);
}

// One matching usage among several is enough. An empty list counts as no TLS server usage, not as
// an unrestricted certificate.
TEST(SignerUsage, NeedsTheExtendedKeyUsageExtensionWithTlsServer) {
    const struct {
        const char* eku;
        bool tlsServer;
    } cases[] = {{"serverAuth", true}, {"clientAuth,serverAuth", true}, {"codeSigning", false}, {"", false}};
    unsigned char serial = 40;
    for (const auto& c : cases)
        EXPECT_EQ(declaresTlsServerUsage(pki::certDer(makeCert(kHost, c.eku, 1, serial++).get())), c.tlsServer)
            << "extendedKeyUsage \"" << c.eku << "\"";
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

// Local and downloaded CDUT differ only in issue time. The flags are masked one by one, so a case
// checks only adoption and the absence of a valid CDUT.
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
    EXPECT_EQ(services.held->token(), c.adopted ? token(c.downloadAge) : local);
    if (c.adopted) {
        EXPECT_EQ(stored(), token(c.downloadAge));
        struct stat st{};
        ASSERT_EQ(stat((folder() + "cdut.txt").c_str(), &st), 0);
        // An adopted CDUT is written so that only its owner can read or write the file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else if (c.source == Source::Held) {
        // A held CDUT that stays in force is not written to disk as a side effect.
        EXPECT_FALSE(std::filesystem::exists(folder() + "cdut.txt"));
    }
}

// The limit is strict: a local age of 101 against a download of 100 means the download is one
// second newer and is adopted, while at 100 against 100 the local CDUT stays. The rule is the same
// for held and stored ones.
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

// The file is newer than the held CDUT, 10 seconds old against 500, and is still ignored. Holding
// one is enough to skip the file, and hold is not called again.
TEST_F(DataUpdateTest, StoredCdutIsReadOnlyWhileNoneIsHeld) {
    store(token(10));
    services.held = verified(token(500));
    procedure->runDataUpdate();
    EXPECT_EQ(services.held->token(), token(500));
    EXPECT_EQ(services.holdCalls, 0);
}

TEST_F(DataUpdateTest, HeldCdutPastItsExpiryIsDropped) {
    auto held = std::make_shared<CDUT::CDUTObj>(cdut::signRs256(
        cdut::headerJson({goodSigner().cert}),
        "{\"iat\":" + std::to_string(kNow - 200) + ",\"exp\":" + std::to_string(kNow - 100) + "}",
        goodSigner().key.get()));
    // This time lies between the issue time, kNow - 200, and the expiry, kNow - 100, so
    // verification happens while the token is valid. The run at kNow is past the expiry and has to
    // drop it.
    held->verify(kNow - 150);   // held while it was valid
    services.held = held;
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kNoValidCdut);
    EXPECT_FALSE(services.held);
}

struct RecheckCase {
    const char* name;
    int verdict;      // the signer's validation today: 0 valid, 1 invalid, 2 undetermined
    bool recheck;     // the daily run
    bool kept;
};

class HeldSigner : public DataUpdateTest, public testing::WithParamInterface<RecheckCase> {};

// Only a definite invalid verdict on a run with recheckHeldSigner removes the held CDUT. An
// undetermined one keeps it, so a validation that cannot be completed does not take a working CDUT
// away.
TEST_P(HeldSigner, IsJudgedAgainOnTheDailyRun) {
    services.held = verified(token(100));
    services.verdicts[pki::certDer(goodSigner().cert.get())] = GetParam().verdict;
    UpdateRunOptions options;
    options.recheckHeldSigner = GetParam().recheck;
    procedure->runDataUpdate(options);
    EXPECT_EQ(services.held != nullptr, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, HeldSigner,
                         testing::Values(RecheckCase{"Valid", 0, true, true}, RecheckCase{"Revoked", 1, true, false},
                                         RecheckCase{"Undetermined", 2, true, true},
                                         RecheckCase{"RevokedButNotTheDailyRun", 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataUpdateTest, RefusedStoredCdutIsHandedOnAsNoneAndKeptOnDisk) {
    Signer wrong{makeCert("someone.else", "serverAuth", 1, 7), pki::pooledRsaKey(1)};
    store(token(10, wrong));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kNoValidCdut);
    // The single hold call passes on that there is no CDUT. The refused file is left as it was.
    EXPECT_EQ(services.holdCalls, 1);
    EXPECT_FALSE(services.held);
    EXPECT_EQ(stored(), token(10, wrong));
}

TEST_F(DataUpdateTest, OversizedStoredFileIsRefusedUnread) {
    // One byte over the limit, the smallest size that must be refused.
    store(std::string(Jwt::kMaxTokenBytes + 1, 'A'));
    EXPECT_EQ(procedure->runDataUpdate().flags, kNoValidCdut);
    EXPECT_FALSE(services.held);
}

TEST_F(DataUpdateTest, StartupRunTakesTheTlsMaterialOfAStoredCdut) {
    pki::Cert tls = makeCert("localhost", "serverAuth", 3, 8);
    const std::string keyPem = pki::keyPem(pki::pooledRsaKey(3).get());
    store(token(10, goodSigner(), tlsClaim(tls, keyPem)));
    std::string chain, key;
    UpdateResult r = startupRun(chain, key);
    EXPECT_EQ(r.flags, kStartupRun);
    EXPECT_EQ(key, keyPem);
    // The chain comes back as PEM text, so the certificates are compared by their DER bytes, which
    // do not depend on line wrapping.
    EXPECT_EQ(pki::certDer(pki::certFromPem(chain).get()), pki::certDer(tls.get()));
}

TEST_F(DataUpdateTest, UndecryptableKeyLeavesTheOutputsEmpty) {
    store(token(10, goodSigner(), tlsClaim(3, 8)));
    services.decryptResult = -8;
    // Filled beforehand to prove that a failed decryption clears both outputs instead of leaving
    // old material for the caller.
    std::string chain = "old", key = "old";
    UpdateResult r = startupRun(chain, key);
    EXPECT_EQ(r.flags, kStartupRun);
    EXPECT_TRUE(chain.empty());
    EXPECT_TRUE(key.empty());
    EXPECT_TRUE(services.held);   // the CDUT stays in force for its other claims
}

TEST_F(DataUpdateTest, MalformedTlsClaimEndsTheRunWithoutMaterial) {
    // An array where the claim should be an object. The run ends without TLS material but raises
    // no further flag.
    store(token(10, goodSigner(), "[1]"));
    std::string chain, key;
    UpdateResult r = startupRun(chain, key);
    EXPECT_EQ(r.flags, kStartupRun);
    EXPECT_TRUE(chain.empty());
}

class TlsRefresh : public DataUpdateTest {
protected:
    // Its own expiry, far from the default of kNow plus 30 days, lets a test tell which
    // certificate a reported expiry belongs to.
    pki::Cert current = makeCert("localhost", "serverAuth", 3, 9, 1'900'000'000);
    void SetUp() override {
        DataUpdateTest::SetUp();
        // Older than the downloads of age 10 in the derived tests, so each of those is adopted and
        // the run goes on to the TLS certificate.
        services.held = verified(token(1000));
        std::filesystem::create_directories(folder());
    }
    void writeCurrent() { std::ofstream(folder() + "localhost.pem") << pki::certPem(current.get()); }
};

// When the CDUT carries the certificate already in use there is nothing to move to, so the private
// key is never decrypted and the expiry stays 0.
TEST_F(TlsRefresh, SameCertificateOnlyAdoptsAndDecryptsNothing) {
    writeCurrent();
    services.routes["https://a/"] = token(10, goodSigner(), tlsClaim(current, pki::keyPem(pki::pooledRsaKey(3).get())));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kCdutAdopted);
    EXPECT_EQ(r.expiry, 0);
    EXPECT_TRUE(services.decrypted.empty());
}

// The server is told to move onto another certificate only when the CDUT's key decrypts and is that
// certificate's key.
struct RotationCase {
    const char* name;
    std::string claim;
    int decryptResult;
    bool rotates;
};

class Rotation : public TlsRefresh, public testing::WithParamInterface<RotationCase> {};

TEST_P(Rotation, ReportsANewerCertificateOnlyForAWorkingPair) {
    writeCurrent();
    services.decryptResult = GetParam().decryptResult;
    services.routes["https://a/"] = token(10, goodSigner(), GetParam().claim);
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, GetParam().rotates ? kCdutAdopted | kNewerTlsCert : kCdutAdopted);
    // The expiry reported is that of the certificate now in use, 1'900'000'000, not that of the
    // new one, which makeCert ends at kNow + 2,592,000 = 1'802'592'000.
    EXPECT_EQ(r.expiry, GetParam().rotates ? 1'900'000'000LL * kTicks : 0);
    // The key is decrypted once in each case, since only the decrypted key can show whether the
    // pair works.
    EXPECT_EQ(services.decrypted.size(), 1u);
}

// The slots decide whether a pair fits: a certificate of slot 4 with the key of slot 5 decrypts
// without error and still must not cause a rotation. In the failing cases the CDUT itself is
// adopted all the same.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Rotation,
    testing::Values(
        RotationCase{"KeyOfTheCertificate", tlsClaim(4, 10), 0, true},
        RotationCase{"KeyOfAnotherCertificate",
                     tlsClaim(makeCert("localhost", "serverAuth", 4, 11), pki::keyPem(pki::pooledRsaKey(5).get())), 0,
                     false},
        RotationCase{"NotAKey", tlsClaim(makeCert("localhost", "serverAuth", 4, 12), "KEY PEM"), 0, false},
        RotationCase{"KeyDoesNotDecrypt", tlsClaim(4, 13), -8, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataUpdateTest, StartupRunRefusesAKeyOfAnotherCertificate) {
    store(token(10, goodSigner(),
                tlsClaim(makeCert("localhost", "serverAuth", 4, 14), pki::keyPem(pki::pooledRsaKey(5).get()))));
    std::string chain, key;
    UpdateResult r = startupRun(chain, key);
    EXPECT_EQ(r.flags, kStartupRun);
    // The certificate is withheld together with the key, so the caller never gets half a pair.
    EXPECT_TRUE(chain.empty());
    EXPECT_TRUE(key.empty());
}

TEST_F(TlsRefresh, MissingCurrentCertificateIsCritical) {
    services.routes["https://a/"] = token(10, goodSigner(), tlsClaim(current, "KEY"));
    UpdateResult r = procedure->runDataUpdate();
    // Adoption comes before the look at the current certificate, so both flags are set.
    EXPECT_EQ(r.flags, kCdutAdopted | kCriticalError);
}

TEST_F(TlsRefresh, UnreadableCurrentCertificateIsCriticalOutsideStartup) {
    // The file exists but holds no certificate, which has to end the same way as a missing file.
    std::ofstream(folder() + "localhost.pem") << "not a certificate";
    services.routes["https://a/"] = token(10, goodSigner(), tlsClaim(current, "KEY"));
    UpdateResult r = procedure->runDataUpdate();
    EXPECT_EQ(r.flags, kCdutAdopted | kCriticalError);
}

// The request handler's runs are spaced out: one that comes sooner than the interval after the last one's
// start does nothing and reports nothing new.
struct SpacingCase {
    const char* name;
    int64_t after;   // steady ticks after the first run started
    bool runs;
};

class RequestPathSpacing : public DataUpdateTest, public testing::WithParamInterface<SpacingCase> {};

TEST_P(RequestPathSpacing, RunsAtMostOncePerInterval) {
    constexpr int64_t kInterval = 300 * kTicks;
    int softResets = 0;
    // A limit of 30 seconds for each run and at least 300 seconds between the starts of two runs.
    DataUpdate update(*procedure, clock, [&softResets](int64_t) { ++softResets; }, 30 * kTicks, kInterval, {});
    services.routes["https://a/"] = token(50);
    clock.steady = 1000 * kTicks;
    EXPECT_EQ(update.run().flags, kCdutAdopted);
    // A newer CDUT is waiting, so a second run that does take place must show as another adoption
    // and a second fetch.
    services.routes["https://a/"] = token(10);   // newer again
    clock.steady += GetParam().after;
    UpdateResult second = update.run();
    EXPECT_EQ(second.flags, GetParam().runs ? kCdutAdopted : 0);
    EXPECT_EQ(services.fetched.size(), GetParam().runs ? 2u : 1u);
    EXPECT_EQ(services.held->token(), GetParam().runs ? token(10) : token(50));
}

// The interval itself already counts as far enough: one tick less than 300 seconds is turned away
// with flags of 0, exactly 300 seconds runs.
INSTANTIATE_TEST_SUITE_P(Intervals, RequestPathSpacing,
                         testing::Values(SpacingCase{"AtOnce", 0, false},
                                         SpacingCase{"JustBefore", 300 * kTicks - 1, false},
                                         SpacingCase{"AtTheInterval", 300 * kTicks, true},
                                         SpacingCase{"FarPast", 86400 * kTicks, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataUpdateTest, SecondConcurrentRunReturnsAtOnce) {
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    services.routes["https://a/"] = token(10);
    bool first_ = true;
    // Only the first fetch blocks. Should the second run wrongly get as far as a download, it
    // returns at once and shows in the fetch count instead of hanging the test.
    services.duringFetch = [&] {
        if (!std::exchange(first_, false)) return;
        entered.set_value();
        releaseFuture.wait();
    };
    std::thread first([&] { procedure->runDataUpdate(); });
    // Waits until the first run is inside its download, so the second one is sure to overlap it.
    entered.get_future().wait();
    int flags = kStartupRun;
    // An arbitrary start value: the run that is turned away must leave flags and expiry exactly as
    // the caller passed them.
    int64_t expiry = 7;
    std::string chain = "x", key = "y";
    procedure->run("", chain, key, flags, expiry);
    EXPECT_EQ(flags, kStartupRun);
    EXPECT_EQ(expiry, 7);
    // The release has to come before the join, because the first run cannot finish while its fetch
    // waits. The join in turn keeps the locals alive for as long as the thread uses them.
    release.set_value();
    first.join();
    EXPECT_EQ(services.fetched.size(), 1u);
}

}  // namespace
