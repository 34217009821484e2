// Replies left unread share one budget: the connection that has left replies unread the longest gives way.
#include "server/lws/PendingReplies.h"

#include <gtest/gtest.h>

using namespace Server;

namespace {

// A reply queue on the shared budget that counts how often it was told to give way. The callback
// holds this, so a Queue has to stay where it was built.
struct Queue {
    explicit Queue(SharedBudget& budget) : q(0, &budget) { q.onGiveWay([this] { ++endsAsked; }); }
    bool push(size_t n) { return q.push(std::string(n, 'r'), FrameKind::Text, true); }
    PendingReplies q;
    int endsAsked = 0;
};

TEST(PendingReplies, TheQueueUnreadLongestGivesWayWhenTheBudgetIsFull) {
    const struct {
        const char* name;
        size_t newBytes;
        bool pushed;
        bool oldestGaveWay;
    } cases[] = {
        {"just below", 399, true, false},
        {"at the limit", 400, true, false},
        {"just above", 401, true, true},
        {"far past", 5000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The oldest queue takes 600 of 1000 bytes, which leaves 400: a push of 401 drives it out,
        // while 5000 could never fit and so costs nobody its replies.
        SharedBudget budget(1000);
        Queue oldest(budget), newest(budget);
        ASSERT_TRUE(oldest.push(600));
        EXPECT_EQ(newest.push(c.newBytes), c.pushed);
        EXPECT_EQ(oldest.endsAsked, c.oldestGaveWay ? 1 : 0);
        EXPECT_EQ(oldest.q.empty(), c.oldestGaveWay);
        // A queue refused for good holds nothing (its connection is ended by the caller).
        EXPECT_EQ(newest.q.empty(), !c.pushed);
        EXPECT_EQ(budget.used(), oldest.q.bytes() + newest.q.bytes());
    }
}

TEST(PendingReplies, AQueueReadToTheEndStartsAgainAsTheNewest) {
    SharedBudget budget(1000);
    Queue first(budget), second(budget), third(budget);
    ASSERT_TRUE(first.push(300));
    ASSERT_TRUE(second.push(300));
    // Emptied, first loses its place as the longest unread, and its next push ranks it behind
    // second. The last push would make 300 + 300 + 500 = 1100 bytes, so second goes and 800
    // remain.
    first.q.pop();   // its client read everything
    ASSERT_TRUE(first.push(300));
    ASSERT_TRUE(third.push(500));
    EXPECT_EQ(second.endsAsked, 1);
    EXPECT_EQ(first.endsAsked, 0);
    EXPECT_EQ(budget.used(), 800u);
}

TEST(PendingReplies, ClosingAConnectionGivesItsBytesBack) {
    SharedBudget budget(1000);
    {
        Queue q(budget);
        ASSERT_TRUE(q.push(700));
    }
    // Destroying a queue with 700 unread bytes must return the bytes and also its place among the
    // holders.
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(budget.holders(), 0u);
}

}  // namespace
