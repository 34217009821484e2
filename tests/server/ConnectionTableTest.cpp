// How many connections the server keeps, which one makes way for a newcomer, and which have idled too long.
#include "server/core/ConnectionTable.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

#include "server/core/CeremonySession.h"
#include "server/core/DescriptorLimit.h"
#include "server/core/ServerLimits.h"

using namespace Server;
using namespace std::chrono_literals;

namespace {

using Clock = ConnectionTable::Clock;
const Clock::time_point t0{};

// Distinct ids without any socket behind them.
const char handshaking = 'h', greeted = 'g', working = 'w', newcomer = 'n', another = 'a';

// Three connections, quietest first: one still in its handshake, one greeted that has sent nothing since,
// one that sent a request a little later.
ConnectionTable threeOpen(int cap, int going = 8) {
    ConnectionTable t(cap, going, 600s);
    t.opened(&handshaking, t0);
    t.opened(&greeted, t0);
    t.established(&greeted, t0 + 1s);
    t.opened(&working, t0);
    t.established(&working, t0 + 1s);
    t.received(&working, t0 + 2s);
    return t;
}

TEST(ConnectionTable, BelowTheCapEveryNewcomerIsAdmitted) {
    for (int cap : {4, 100}) {
        ConnectionTable t = threeOpen(cap);
        const auto a = t.admit(t0 + 3s);
        EXPECT_TRUE(a.admit);
        EXPECT_EQ(a.makeWay, nullptr);
        EXPECT_FALSE(a.becameFull);
    }
}

// A request buys no place: past the cap the quietest connection goes, whatever it has sent, and a request
// makes a connection's quiet time start again.
TEST(ConnectionTable, AtTheCapTheQuietestGivesWayWhateverItHasSent) {
    ConnectionTable t = threeOpen(3);
    auto a = t.admit(t0 + 3s);
    EXPECT_TRUE(a.admit);
    EXPECT_EQ(a.makeWay, &handshaking);
    EXPECT_TRUE(a.becameFull);
    t.opened(&newcomer, t0 + 3s);
    ASSERT_NE(t.ending(&handshaking), nullptr);
    EXPECT_EQ(t.ending(&handshaking)->reason, EndReason::MadeWay);
    EXPECT_EQ(t.ending(&handshaking)->way, EndWay::Drop);

    // Until the one told to go is gone it counts beside the cap; the next newcomer moves the greeted one.
    a = t.admit(t0 + 4s);
    EXPECT_TRUE(a.admit);
    EXPECT_EQ(a.makeWay, &greeted);
    EXPECT_FALSE(a.becameFull);   // said once, not once per newcomer
    t.closed(&handshaking);
    t.closed(&greeted);
    t.opened(&another, t0 + 4s);

    // Every one has sent a request; the one quiet the longest goes, though it asked the most recently of all
    // before the others asked again.
    t.received(&working, t0 + 5s);
    t.received(&newcomer, t0 + 6s);
    t.received(&another, t0 + 7s);
    t.received(&working, t0 + 8s);
    a = t.admit(t0 + 9s);
    EXPECT_TRUE(a.admit);
    EXPECT_EQ(a.makeWay, &newcomer);
    EXPECT_EQ(t.ending(&working), nullptr);
}

// A ceremony in progress keeps its place until it ends or its session times out; only when every place
// holds one is the newcomer refused.
TEST(ConnectionTable, ACeremonyInProgressKeepsItsPlaceUntilItEndsOrItsSessionTimesOut) {
    const struct {
        const char* name;
        bool ended;                  // the ceremony ended before the newcomer came
        std::chrono::seconds at;     // when the newcomer comes; the session times out at t0 + 40s
        bool ceremonyKept;
    } cases[] = {
        {"in progress", false, 20s, true},
        {"at its session time-out", false, 40s, true},
        {"just past it", false, 41s, false},
        {"far past it", false, 4000s, false},
        {"ended", true, 20s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTable t(2, 8, 6000s);
        t.opened(&working, t0);
        t.ceremonyMoved(&working, t0 + 40s);
        if (c.ended) t.ceremonyEnded(&working);
        t.opened(&greeted, t0 + 10s);
        const auto a = t.admit(t0 + c.at);
        EXPECT_TRUE(a.admit);
        EXPECT_EQ(a.makeWay, c.ceremonyKept ? &greeted : &working);
    }

    // Every place holds a ceremony in progress: the newcomer is refused and nobody goes.
    ConnectionTable t(2, 8, 600s);
    t.opened(&working, t0);
    t.opened(&another, t0);
    t.ceremonyMoved(&working, t0 + 30s);
    t.ceremonyMoved(&another, t0 + 30s);
    const auto a = t.admit(t0 + 10s);
    EXPECT_FALSE(a.admit);
    EXPECT_EQ(a.makeWay, nullptr);
    EXPECT_EQ(t.ending(&working), nullptr);
    EXPECT_EQ(t.ending(&another), nullptr);
    // A step moves the session's end on.
    t.ceremonyMoved(&working, t0 + 90s);
    EXPECT_EQ(t.admit(t0 + 60s).makeWay, &another);
}

TEST(ConnectionTable, TooManyEndingAtOnceRefusesTheNewcomerUntilTheyAreGone) {
    ConnectionTable t = threeOpen(2, 1);
    auto a = t.admit(t0 + 3s);
    EXPECT_EQ(a.makeWay, &handshaking);
    t.opened(&newcomer, t0 + 3s);
    a = t.admit(t0 + 3s);
    EXPECT_FALSE(a.admit);
    EXPECT_EQ(a.makeWay, nullptr);
    t.closed(&handshaking);
    a = t.admit(t0 + 3s);
    EXPECT_TRUE(a.admit);
    EXPECT_EQ(a.makeWay, &greeted);
}

// The sweep the server runs about once a second: what has received nothing for the idle limit ends, once,
// and every connection ending by a drop is named again until it is gone.
TEST(ConnectionTable, TheSweepEndsWhatIdledForTheLimitAndNamesDropsUntilTheyAreGone) {
    ConnectionTable t = threeOpen(10);
    t.received(&working, t0 + 300s);
    t.ceremonyMoved(&working, t0 + 330s);
    EXPECT_TRUE(t.sweep(t0 + 599s).empty());
    auto swept = t.sweep(t0 + 601s);
    std::sort(swept.begin(), swept.end());
    std::vector<ConnectionTable::Id> expected{&handshaking, &greeted};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(swept, expected);
    EXPECT_EQ(t.ending(&greeted)->reason, EndReason::Idle);
    // Named again while they are there; a ceremony does not keep a connection past the idle limit.
    t.closed(&handshaking);
    EXPECT_EQ(t.sweep(t0 + 700s), std::vector<ConnectionTable::Id>{&greeted});
    t.closed(&greeted);
    EXPECT_EQ(t.sweep(t0 + 900s), std::vector<ConnectionTable::Id>{&working});
    EXPECT_EQ(t.open(), 1);
}

// One end per connection: a stronger way (a drop) overrides a close under way, never the other way round.
TEST(ConnectionTable, AConnectionEndsOnceAndOnlyADropOvertakesAClose) {
    ConnectionTable t = threeOpen(10);
    EXPECT_EQ(t.ending(&working), nullptr);
    const ConnectionEnd close{EndReason::BinaryFrame, EndWay::Close, 1003, "binary"};
    EXPECT_TRUE(t.end(&working, close));
    EXPECT_FALSE(t.end(&working, ConnectionEnd{EndReason::UnmaskedFrame, EndWay::Close, 1002, "unmasked"}));
    EXPECT_EQ(t.ending(&working)->status, 1003);
    EXPECT_TRUE(t.end(&working, ConnectionEnd{EndReason::ReadStalled, EndWay::Drop}));
    EXPECT_EQ(t.ending(&working)->reason, EndReason::ReadStalled);
    EXPECT_FALSE(t.end(&working, close));
    EXPECT_FALSE(t.end(&newcomer, close));   // not (or no longer) open
    // Those ending count beside the cap, not in it.
    ConnectionTable full(2, 8, 600s);
    full.opened(&working, t0);
    full.opened(&greeted, t0);
    EXPECT_TRUE(full.end(&working, close));
    EXPECT_TRUE(full.admit(t0).admit);
    EXPECT_EQ(full.ending(&greeted), nullptr);
}

// The session time-out that ends a ceremony's hold on its place, read as the signing library reads it.
TEST(CeremonySession, TheTimeOutIsReadAsTheSigningLibraryReadsIt) {
    const struct {
        const char* text;
        long long seconds;
    } cases[] = {{"45", 45}, {" 45x", 45}, {"+7", 7}, {"0", 0}, {"-5", 0}, {"", 30}, {"abc", 30},
                 {"99999999999", 30}};
    for (const auto& c : cases) EXPECT_EQ(ceremonySessionFrom(c.text).count(), c.seconds) << "[" << c.text << "]";
}

TEST(ConnectionTable, TheCapIsAShareOfTheDescriptorsWhenTheyAreFew) {
    const struct {
        long descriptors;
        int cap;
    } cases[] = {{1024, Limits::kConnections}, {1 << 20, Limits::kConnections}, {400, 100}, {2, 1}};
    for (const auto& c : cases) EXPECT_EQ(connectionCapFor(c.descriptors), c.cap) << c.descriptors;
    // With those told to go beside it, half an ordinary soft limit stays for everything else, and the
    // library's table never fills.
    for (long descriptors : {64L, 1024L, 20000L, 1L << 20}) {
        const long all = connectionCapFor(descriptors) + connectionsGoingFor(descriptors);
        EXPECT_LE(all, std::max(2L, std::min<long>(descriptors, Limits::kLibraryDescriptors) / 2)) << descriptors;
    }
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64) GTEST_SKIP() << "no finite hard limit to raise to";
    rlimit lowered = before;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(descriptorLimit(), 64);
    EXPECT_EQ(raiseDescriptorLimit(), static_cast<long>(before.rlim_max));
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
