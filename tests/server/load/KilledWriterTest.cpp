// A writer killed with SIGKILL at many moments while it stores cdut.txt (the update procedure) or a registry
// hive: the file afterwards is always one whole version, at least as new as the last write that completed,
// and nothing written before is lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/registry/HiveStore.h"
#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "server/core/DataUpdateProcedure.h"
#include "tests/server/cdut/FakeUpdateServices.h"
#include "tests/server/load/ChildWriters.h"
#include "tests/server/load/StoreWriters.h"
#include "tests/support/cdut/CdutToken.h"
#include "tests/support/pki/CertBuilder.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/platform/PlatformFixture.h"

namespace loadtest {
namespace {

namespace fs = std::filesystem;
namespace pki = testsupport::pki;
using namespace std::chrono_literals;

constexpr int kAttempts = 24;
constexpr int kMaxSteps = 5000;   // a writer never gets this far before it is killed
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kTicks = 10'000'000;
const std::string kHost = "cdut.test.example";

// The moment of the kill moves through the writer's work, attempt after attempt.
std::chrono::microseconds killDelay(int attempt) { return std::chrono::microseconds(attempt * 3700); }

const pki::Cert& signerCert() {
    static const pki::Cert cert = [] {
        pki::CertSpec spec;
        spec.subject = {{"O", "Test"}, {"CN", kHost}};
        spec.serial = {1};
        spec.notBefore = kNow - 86400;
        spec.notAfter = kNow + 86400 * 30;
        spec.extendedKeyUsage = "serverAuth";
        return pki::issueCert(spec, pki::pooledRsaKey(0), nullptr, pki::pooledRsaKey(0));
    }();
    return cert;
}

int64_t issueTime(int attempt, int step) { return kNow - 1'000'000 + attempt * kMaxSteps + step; }

// A CDUT of a few hundred kilobytes, so that storing it is many writes.
std::string cdutToken(int64_t iat) {
    const std::string payload = "{\"iat\":" + std::to_string(iat) + ",\"pad\":\"" +
                                std::string(150'000 + static_cast<size_t>(iat % 4) * 50'000, 'p') + "\"}";
    return testsupport::cdut::signRs256(testsupport::cdut::headerJson({signerCert()}), payload,
                                        pki::pooledRsaKey(0).get());
}

// The temporary files of `path` that writers left ("<path>.XXXXXX").
std::vector<fs::path> temporariesOf(const std::string& path) {
    std::vector<fs::path> found;
    const fs::path target(path);
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
        const std::string name = e.path().filename().string(), base = target.filename().string();
        if (name.size() == base.size() + 7 && name.rfind(base + ".", 0) == 0) found.push_back(e.path());
    }
    return found;
}

// One more leftover, and every leftover made to look as old as a writer killed long ago leaves it; the next
// write is to clear them away.
void plantAndAgeTemporaries(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());   // the writers may all have died before their first store
    std::ofstream(path + ".Kil1ed") << "cut off";
    for (const fs::path& p : temporariesOf(path))
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class KilledCdutWriter : public ::testing::Test {
protected:
    std::string appData;
    void SetUp() override {
        char pattern[] = "/tmp/qiv-cdut-kill-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        appData = pattern;
        signerCert();   // made once, before the children
    }
    void TearDown() override { fs::remove_all(appData); }
    std::string stored() const { return appData + "/Meridane/Meridane Halvern/Data/cdut.txt"; }

    // The update procedure fetching a newer CDUT at each step and storing it, until it is killed.
    int writer(int attempt, const ProgressPipe& progress, int steps = kMaxSteps) {
        ServerTest::FakeUpdateServices services;
        services.settings["QIV_CDUT_URLS"] = "https://cdut.test.example/cdut.txt";
        Server::UpdateConfig config{"", kHost, appData, "BUILT-IN KEY"};
        ServerTest::FixedClock clock{kNow * kTicks};
        Server::DataUpdateProcedure procedure(services, config, clock, "pass");
        progress.report(0);
        for (int step = 0; step < steps; ++step) {
            const std::string token = cdutToken(issueTime(attempt, step));
            services.routes["https://cdut.test.example/cdut.txt"] = token;
            procedure.runDataUpdate();
            if (!services.held || services.held->token() != token) return 1;
            progress.report(step + 1);
        }
        return 0;
    }
};

TEST_F(KilledCdutWriter, StoredCdutIsAlwaysOneWholeTokenAndNeverOlderThanTheLastCompletedStore) {
    int64_t lastCompleted = 0;   // issue time of the newest store known to be complete
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ProgressPipe progress;
        ASSERT_EQ(killWriterAfter([&](const ProgressPipe& p) { return writer(attempt, p); }, progress,
                                  killDelay(attempt)),
                  "");
        const int done = progress.last();
        if (done > 0) lastCompleted = issueTime(attempt, done - 1);
        if (lastCompleted == 0 && !fs::exists(stored())) continue;   // killed before the first store

        const std::string text = readAll(stored());
        CDUT::CDUTObj cdut(text);
        ASSERT_NO_THROW(cdut.verify(kNow)) << text.size() << " bytes";
        const int64_t iat = cdut.iat() / kTicks;
        EXPECT_GE(iat, lastCompleted);
        EXPECT_EQ(text, cdutToken(iat));
        lastCompleted = iat;
    }
    plantAndAgeTemporaries(stored());
    ProgressPipe progress;
    ASSERT_EQ(writer(kAttempts, progress, 1), 0);   // one whole store, in this process
    EXPECT_EQ(temporariesOf(stored()), std::vector<fs::path>{});
}

class KilledHiveWriter : public testsupport::PlatformTest {
protected:
    static std::string key(int attempt) { return "SOFTWARE\\Kill\\Attempt" + std::to_string(attempt); }
};

TEST_F(KilledHiveWriter, HiveIsAlwaysOneWholeVersionAndKeepsEveryCompletedWrite) {
    // Values already there make the hive large, so that saving it is many writes.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(writeUserValue("SOFTWARE\\Kept", "k" + std::to_string(i), valueText(99, i)));

    std::vector<int> completed;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ProgressPipe progress;
        ASSERT_EQ(killWriterAfter(
                      [attempt](const ProgressPipe& p) {
                          p.report(0);
                          for (int step = 0; step < kMaxSteps; ++step) {
                              if (!writeUserValue(key(attempt), "v" + std::to_string(step), valueText(attempt, step)))
                                  return 1;
                              p.report(step + 1);
                          }
                          return 0;
                      },
                      progress, killDelay(attempt)),
                  "");
        completed.push_back(std::max(progress.last(), 0));

        platform::registry::Key root;
        ASSERT_EQ(platform::registry::loadHive(platform::registry::Hive::currentUser, root), platform::ERROR_SUCCESS);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(valueIn(root, "SOFTWARE\\Kept", "k" + std::to_string(i)),
                      valueText(99, i));
        for (int a = 0; a <= attempt; ++a)
            for (int step = 0; step < completed[a]; ++step)
                ASSERT_EQ(valueIn(root, key(a), "v" + std::to_string(step)),
                          valueText(a, step))
                    << "attempt " << a << " step " << step;
        // The write in flight when the writer died is there whole or not at all.
        const auto inFlight = valueIn(root, key(attempt), "v" + std::to_string(completed.back()));
        if (inFlight) {
            EXPECT_EQ(*inFlight, valueText(attempt, completed.back()));
        }
    }
    const std::string hive = platform::registry::hiveFile(platform::registry::Hive::currentUser);
    plantAndAgeTemporaries(hive);
    ASSERT_TRUE(writeUserValue("SOFTWARE\\Kept", "after", "kills"));
    EXPECT_EQ(temporariesOf(hive), std::vector<fs::path>{});
}

class KilledCacheWriter : public ::testing::Test {
protected:
    std::string folder;
    void SetUp() override {
        char pattern[] = "/tmp/qiv-cache-kill-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
};

TEST_F(KilledCacheWriter, CachedEntryIsAlwaysOneWholeDownload) {
    const std::string path = folder + "/0123abcd.example.crl";
    int lastAttempt = -1, lastStep = -1;   // the newest write known to be complete
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ProgressPipe progress;
        ASSERT_EQ(killWriterAfter(
                      [&](const ProgressPipe& p) {
                          p.report(0);
                          for (int step = 0; step < kMaxSteps; ++step) {
                              const std::string content =
                                  cacheContent(attempt, step, 300'000 + static_cast<size_t>(step % 3) * 100'000);
                              if (!Nbc::writeCacheFile(path, Nbc::Bytes(content.begin(), content.end()), step))
                                  return 1;
                              p.report(step + 1);
                          }
                          return 0;
                      },
                      progress, killDelay(attempt)),
                  "");
        if (const int done = progress.last(); done > 0) lastAttempt = attempt, lastStep = done - 1;
        if (lastAttempt < 0 && !fs::exists(path)) continue;   // killed before the first write
        Nbc::Bytes data;
        ASSERT_TRUE(Nbc::readCacheFile(path, data));
        int writer = -1, step = -1;
        ASSERT_TRUE(wholeCacheContent(std::string(data.begin(), data.end()), writer, step))
            << data.size() << " bytes";
        EXPECT_TRUE(writer > lastAttempt || (writer == lastAttempt && step >= lastStep));
        lastAttempt = writer;
        lastStep = step;
    }
    plantAndAgeTemporaries(path);
    const std::string content = cacheContent(kAttempts, 0, 1000);
    ASSERT_TRUE(Nbc::writeCacheFile(path, Nbc::Bytes(content.begin(), content.end()), 0));
    EXPECT_EQ(temporariesOf(path), std::vector<fs::path>{});
}

}  // namespace
}  // namespace loadtest
