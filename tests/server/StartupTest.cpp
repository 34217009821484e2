#include <gtest/gtest.h>

#include "server/core/CdutAtStartup.h"
#include "server/core/DataUpdate.h"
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

TEST(StartupSettings, ClampsAsUnsigned) {
    LogSettings s;
    s.maxFiles = 500;
    s.maxFileSize = -1;
    clampLogSettings(s);
    EXPECT_EQ(s.maxFiles, 100);
    EXPECT_EQ(s.maxFileSize, 10000);
    s.maxFiles = -3;
    s.maxFileSize = 10000;
    clampLogSettings(s);
    EXPECT_EQ(s.maxFiles, 100);
    EXPECT_EQ(s.maxFileSize, 10000);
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
        leftBehind = watch.blocksWithSecret();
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
