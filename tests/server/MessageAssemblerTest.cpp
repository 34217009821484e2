// The message assembler's caps: one message, and the bytes held by all connections together.
#include "server/core/MessageAssembler.h"

#include <gtest/gtest.h>

#include <deque>

#include "server/core/ProtocolHandler.h"
#include "tests/server/FakeBridge.h"

using namespace Server;

namespace {

TEST(MessageAssembler, HoldsOnlyWhatArrivedAndGivesItBack) {
    BufferBudget budget(1000);
    {
        MessageAssembler a(MessageAssembler::kDefaultLimit, &budget);
        std::string piece(300, 'x');
        EXPECT_EQ(a.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
        EXPECT_EQ(budget.used(), 300u);
        EXPECT_EQ(a.add(piece.data(), piece.size(), true), MessageAssembler::Status::Complete);
        EXPECT_EQ(a.take().size(), 600u);
        EXPECT_EQ(budget.used(), 0u);
        EXPECT_EQ(a.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    }
    EXPECT_EQ(budget.used(), 0u);   // a closed connection gives its bytes back
}

// When a piece does not fit, the unfinished message held the longest is dropped, not the newcomer's; a piece
// that fits exactly drops nothing, and one larger than the whole budget drops nobody else.
TEST(MessageAssembler, TheMessageHeldLongestGivesWayToTheNewcomer) {
    const struct {
        const char* name;
        size_t newcomerBytes;
        MessageAssembler::Status newcomer;
        bool oldestDropped;
    } cases[] = {
        {"just below", 399, MessageAssembler::Status::Incomplete, false},
        {"at the limit", 400, MessageAssembler::Status::Incomplete, false},
        {"just above", 401, MessageAssembler::Status::Incomplete, true},
        {"far past", 1001, MessageAssembler::Status::OverBudget, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferBudget budget(1000);
        MessageAssembler oldest(MessageAssembler::kDefaultLimit, &budget), newcomer(MessageAssembler::kDefaultLimit, &budget);
        int endsAsked = 0;
        oldest.onGiveWay([&] { ++endsAsked; });
        const std::string held(600, 'x'), piece(c.newcomerBytes, 'y');
        ASSERT_EQ(oldest.add(held.data(), held.size(), false), MessageAssembler::Status::Incomplete);
        EXPECT_EQ(newcomer.add(piece.data(), piece.size(), false), c.newcomer);
        EXPECT_EQ(endsAsked, c.oldestDropped ? 1 : 0);
        EXPECT_EQ(budget.used(), (c.oldestDropped ? 0 : held.size()) + (c.newcomer == MessageAssembler::Status::Incomplete ? piece.size() : 0));
    }
}

TEST(MessageAssembler, TheOldestHolderThatAsksForMoreIsTheOneRefused) {
    BufferBudget budget(1000);
    MessageAssembler first(MessageAssembler::kDefaultLimit, &budget), second(MessageAssembler::kDefaultLimit, &budget);
    bool firstDropped = false, secondDropped = false;
    first.onGiveWay([&] { firstDropped = true; });
    second.onGiveWay([&] { secondDropped = true; });
    const std::string piece(450, 'x');
    ASSERT_EQ(first.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    ASSERT_EQ(second.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_EQ(first.add(piece.data(), piece.size(), false), MessageAssembler::Status::OverBudget);
    EXPECT_FALSE(secondDropped);
    EXPECT_EQ(second.add("{}", 2, true), MessageAssembler::Status::Complete);
    // A finished message gives its bytes back; the next one is the newest holder.
    second.take();
    ASSERT_EQ(first.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    ASSERT_EQ(second.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_EQ(second.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_TRUE(firstDropped);
}

TEST(MessageAssembler, ThePerMessageCapStillHolds) {
    BufferBudget budget(1000);
    MessageAssembler a(100, &budget);
    std::string piece(60, 'x');
    EXPECT_EQ(a.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_EQ(a.add(piece.data(), piece.size(), false), MessageAssembler::Status::TooLarge);
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(a.add(piece.data(), piece.size(), true), MessageAssembler::Status::Discarded);
}

TEST(MessageAssembler, LargeMessagesLeaveTheReserveToOrdinaryOnes) {
    const size_t mib = 1024 * 1024;
    BufferBudget budget(4 * mib, 2 * mib);
    MessageAssembler large1(MessageAssembler::kDefaultLimit, &budget), large2(MessageAssembler::kDefaultLimit, &budget),
        ordinary(MessageAssembler::kDefaultLimit, &budget);
    bool large1Dropped = false, large2Dropped = false;
    large1.onGiveWay([&] { large1Dropped = true; });
    large2.onGiveWay([&] { large2Dropped = true; });
    const std::string big(mib + mib / 2, 'x');
    EXPECT_EQ(large1.add(big.data(), big.size(), false), MessageAssembler::Status::Incomplete);
    // Two large messages together would cut into the reserve: grown piece by piece, the second makes the
    // first give way.
    const std::string half(big.size() / 2, 'x');
    EXPECT_EQ(large2.add(half.data(), half.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_FALSE(large1Dropped);
    EXPECT_EQ(large2.add(half.data(), half.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_TRUE(large1Dropped);
    // An ordinary page has room beside a large message without anyone giving way.
    const std::string request(mib - 16, ' ');
    EXPECT_EQ(ordinary.add(request.data(), request.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_EQ(ordinary.add("{}", 2, true), MessageAssembler::Status::Complete);
    EXPECT_FALSE(large2Dropped);
}

TEST(ProtocolHandlerBudget, TheOldestUnfinishedMessageGivesWayToTheNewcomersWhichIsAnswered) {
    ServerTest::FakeBridge bridge;
    ServerTest::FakeUpdate update;
    ServerState state;
    state.editionText = "Standard";
    ProtocolHandler handler(bridge, update, state, {});
    BufferBudget budget(1000);
    std::deque<Connection> conns(2);
    for (auto& c : conns) c.assembler = MessageAssembler(MessageAssembler::kDefaultLimit, &budget);
    bool firstEnded = false;
    conns[0].assembler.onGiveWay([&] { firstEnded = true; });
    ServerTest::RecordingSink s1, s2;
    handler.onEstablished(conns[0], s1);
    handler.onEstablished(conns[1], s2);
    std::string piece(700, ' ');
    EXPECT_EQ(handler.onReceive(conns[0], s1, piece.data(), piece.size(), false), 0);
    EXPECT_EQ(handler.onReceive(conns[1], s2, piece.data(), piece.size(), false), 0);
    EXPECT_TRUE(firstEnded);
    // The newcomer's message is whole and answered (no known member: ERROR 7).
    std::string rest = "{}";
    EXPECT_EQ(handler.onReceive(conns[1], s2, rest.data(), rest.size(), true), 0);
    EXPECT_NE(s2.messages().back().find("\"errCode\":\"7\""), std::string::npos) << s2.messages().back();
    // The first connection is ending: the connection table keeps its end, and nothing more of it is handed
    // to the handler.
    for (auto& c : conns) handler.onClosed(c);
    EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
