// How many connections the server keeps, which one makes way for a newcomer, and which have idled too long.
#include "server/core/ConnectionTable.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

#include "server/core/DescriptorLimit.h"
#include "server/core/ServerLimits.h"

using namespace Server;
using namespace std::chrono_literals;

namespace {

using Clock = ConnectionTable::Clock;
const Clock::time_point t0{};

// Distinct ids without any socket behind them.
const char handshaking = 'h', greeted = 'g', working = 'w', newcomer = 'n', another = 'a';

// Three connections, oldest first: one still in its handshake, one greeted that has sent nothing, one at work.
ConnectionTable threeOpen(int cap, int going = 8) {
    ConnectionTable t(cap, going, 600s);
    t.opened(&handshaking, t0);
    t.opened(&greeted, t0);
    t.established(&greeted, t0);
    t.opened(&working, t0);
    t.established(&working, t0);
    t.received(&working, t0);
    return t;
}

TEST(ConnectionTable, BelowTheCapEveryNewcomerIsAdmitted) {
    for (int cap : {4, 100}) {
        ConnectionTable t = threeOpen(cap);
        const auto a = t.admit();
        EXPECT_TRUE(a.admit);
        EXPECT_EQ(a.makeWay, nullptr);
        EXPECT_FALSE(a.becameFull);
    }
}

TEST(ConnectionTable, AtTheCapTheOldestThatSentNothingMakesWayAndAPageAtWorkIsKept) {
    ConnectionTable t = threeOpen(3);
    auto a = t.admit();
    EXPECT_TRUE(a.admit);
    EXPECT_EQ(a.makeWay, &handshaking);
    EXPECT_TRUE(a.becameFull);
    t.opened(&newcomer, t0);
    EXPECT_TRUE(t.going(&handshaking));

    // Until the one told to go is gone it counts beside the cap; the next newcomer moves the greeted one.
    a = t.admit();
    EXPECT_TRUE(a.admit);
    EXPECT_EQ(a.makeWay, &greeted);
    EXPECT_FALSE(a.becameFull);   // said once, not once per newcomer
    t.closed(&handshaking);
    t.closed(&greeted);
    t.opened(&another, t0);
    t.received(&newcomer, t0);
    t.received(&another, t0);

    // Every connection is a page at work: the newcomer is refused and none of them goes.
    a = t.admit();
    EXPECT_FALSE(a.admit);
    EXPECT_EQ(a.makeWay, nullptr);
    EXPECT_EQ(t.open(), 3);
    EXPECT_FALSE(t.going(&working));
}

TEST(ConnectionTable, TooManyGoingAtOnceRefusesTheNewcomerUntilTheyAreGone) {
    ConnectionTable t = threeOpen(2, 1);
    auto a = t.admit();
    EXPECT_EQ(a.makeWay, &handshaking);
    t.opened(&newcomer, t0);
    a = t.admit();
    EXPECT_FALSE(a.admit);
    EXPECT_EQ(a.makeWay, nullptr);
    EXPECT_EQ(t.stillGoing(), std::vector<ConnectionTable::Id>{&handshaking});
    t.closed(&handshaking);
    a = t.admit();
    EXPECT_TRUE(a.admit);
    EXPECT_EQ(a.makeWay, &greeted);
}

TEST(ConnectionTable, AConnectionThatSendsNothingForTheIdleLimitIsToldToGoOnce) {
    ConnectionTable t = threeOpen(10);
    t.received(&working, t0 + 300s);
    EXPECT_TRUE(t.idle(t0 + 599s).empty());
    auto idle = t.idle(t0 + 600s);
    std::sort(idle.begin(), idle.end());
    std::vector<ConnectionTable::Id> expected{&handshaking, &greeted};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(idle, expected);
    EXPECT_TRUE(t.idle(t0 + 700s).empty());
    EXPECT_EQ(t.idle(t0 + 900s), std::vector<ConnectionTable::Id>{&working});
    // Ones told to go make way for nobody else.
    EXPECT_EQ(t.open(), 3);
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
