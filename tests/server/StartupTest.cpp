#include <gtest/gtest.h>

#include "server/core/AppLog.h"
#include "server/core/CdutAtStartup.h"
#include "server/core/DataUpdate.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/PeerFilter.h"
#include "server/core/StartupSettings.h"
#include "tests/support/memory/FreedMemoryWatch.h"

using namespace Server;

namespace {

TEST(PeerFilter, AdmitsLoopbackAndOwnAddressesOnly) {
    int listed = 0;
    AddressLister own = [&]() -> std::optional<std::vector<std::string>> {
        ++listed;
        return std::vector<std::string>{"192.168.1.7", "fe80::1%eth0"};
    };
    struct Case {
        const char* peer;
        int verdict;
    } cases[] = {{"127.0.0.1", kPeerAdmitted},         {"::1", kPeerAdmitted},
                 {"::ffff:127.0.0.1", kPeerAdmitted},  {"::FFFF:192.168.1.7", kPeerAdmitted},
                 {"192.168.1.7", kPeerAdmitted},       {"fe80::1%eth0", kPeerAdmitted},
                 {"10.0.0.9", kPeerNotLocal},          {"::ffff:10.0.0.9", kPeerNotLocal},
                 {"2001:db8::7", kPeerNotLocal}};
    for (const auto& c : cases) EXPECT_EQ(filterPeerAddress(c.peer, own), c.verdict) << c.peer;
    listed = 0;
    filterPeerAddress("127.0.0.1", own);
    filterPeerAddress("::1", own);
    EXPECT_EQ(listed, 0);   // loopback needs no listing
    AddressLister broken = [] { return std::optional<std::vector<std::string>>(); };
    EXPECT_EQ(filterPeerAddress("10.0.0.9", broken), kPeerUnchecked);
}

// Each log setting ends between its working minimum and its maximum (compared as unsigned: a negative value
// becomes the maximum); a value raised to its minimum is said at warning level.
TEST(StartupSettings, ClampsTheLogSettingsBetweenAWorkingMinimumAndTheMaximum) {
    std::vector<std::string> lines;
    logWriter().setOutput([&](std::string_view l) { lines.emplace_back(l); });
    setLogMask(kLogError | kLogWarning);
    const struct {
        int files, size, wantFiles, wantSize, warnings;
    } cases[] = {
        {20, 1000, 20, 1000, 0},     {500, -1, 100, 10000, 0},     {-3, 10000, 100, 10000, 0},
        {101, 10001, 100, 10000, 0}, {0, 0, 1, 100, 2},            {1, 100, 1, 100, 0},
        {0, 99, 1, 100, 2},          {2, 101, 2, 101, 0},          {0, 1000, 1, 1000, 1},
        {20, 1, 20, 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " " + std::to_string(c.size));
        lines.clear();
        LogSettings s;
        s.maxFiles = c.files;
        s.maxFileSize = c.size;
        const std::vector<std::string> said = clampLogSettings(s);
        EXPECT_EQ(static_cast<int>(said.size()), c.warnings);
        EXPECT_EQ(s.maxFiles, c.wantFiles);
        EXPECT_EQ(s.maxFileSize, c.wantSize);
        EXPECT_EQ(static_cast<int>(lines.size()), c.warnings);
        for (const auto& l : lines) EXPECT_NE(l.find("] W: The registry value [Maxfile"), std::string::npos) << l;
    }
    logWriter().setOutput({});
    setLogMask(kLogError);
}

TEST(StartupSettings, EditionTexts) {
    EXPECT_EQ(editionText(1), "Standard");
    EXPECT_EQ(editionText(2), "Enterprise");
    EXPECT_EQ(editionText(0), "Unknown");
    EXPECT_EQ(editionText(3), "");
}

TEST(StartupSettings, SessionDecision) {
    struct Case {
        SessionFacts facts;
        SessionDecision expected;
    } cases[] = {
        {{false, "Latest", true}, SessionDecision::Run},
        {{false, "Latest", false}, SessionDecision::NotConsoleUser},
        {{false, "Legacy", false}, SessionDecision::Run},
        {{true, "Latest", false}, SessionDecision::Run},
    };
    for (const auto& c : cases) EXPECT_EQ(decideSession(c.facts), c.expected);
}

TEST(CdutAtStartup, FirstRunFoundNothingToRetry) {
    int runs = 0, waits = 0;
    auto m = obtainCdutAtStartup(
        [&](StartupTlsMaterial& mat) {
            ++runs;
            mat.certificatePem = "C";
            mat.keyPem = "K";
            return kStartupRun;
        },
        [&](int) { return ++waits, true; }, {});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(waits, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->certificatePem, "C");
}

TEST(CdutAtStartup, RetriesWithGrowingWaitsThenFallsBack) {
    std::vector<int> waits;
    int runs = 0;
    auto m = obtainCdutAtStartup(
        [&](StartupTlsMaterial& mat) {
            ++runs;
            mat.certificatePem = "stale";
            return kStartupRun | kNoValidCdut;
        },
        [&](int s) { return waits.push_back(s), true; }, {});
    EXPECT_EQ(runs, 13);
    EXPECT_EQ(waits, (std::vector<int>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->certificatePem.empty());
}

// A stop that arrives once a run has found the material: the plain TLS key it brought is wiped, not only
// dropped.
TEST(CdutAtStartup, AStopAfterTheMaterialWasFoundWipesThePlainKey) {
    static constexpr char kKey[] = "-----BEGIN PRIVATE KEY-----\nplain key of the CDUT\n-----END PRIVATE KEY-----\n";
    bool stop = false;
    size_t leftBehind = 0;
    {
        testsupport::memory::FreedMemoryWatch watch(kKey);
        auto m = obtainCdutAtStartup(
            [&](StartupTlsMaterial& mat) {
                mat.certificatePem = "C";
                mat.keyPem = kKey;
                stop = true;
                return kStartupRun;
            },
            [](int) { return true; }, [&] { return stop; });
        EXPECT_FALSE(m.has_value());
        leftBehind = watch.totalHits();
    }
    EXPECT_EQ(leftBehind, 0u);
}

// Asked to stop while looking for a CDUT: the server must not go on to serve with the built-in material.
TEST(CdutAtStartup, AStopRequestEndsTheSearchWithoutMaterial) {
    struct Case {
        const char* name;
        int stopAfterRun;    // the stop request arrives during this run (0: never)
        bool waitsCutShort;  // the wait itself sees the request
        int runs;
    } cases[] = {
        {"DuringTheFirstRun", 1, false, 1},
        {"DuringARetryWait", 0, true, 1},
        {"DuringTheThirdRun", 3, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        bool stop = false;
        auto m = obtainCdutAtStartup(
            [&](StartupTlsMaterial&) {
                stop = stop || ++runs == c.stopAfterRun;
                return kStartupRun | kNoValidCdut;
            },
            [&](int) { return !c.waitsCutShort; }, [&] { return stop; });
        EXPECT_FALSE(m.has_value());
        EXPECT_EQ(runs, c.runs);
    }
}

}  // namespace
