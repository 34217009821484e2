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

TEST(MessageAssembler, ThePieceThatOverflowsTheSharedBudgetIsRefused) {
    BufferBudget budget(1000);
    MessageAssembler first(MessageAssembler::kDefaultLimit, &budget), second(MessageAssembler::kDefaultLimit, &budget);
    std::string piece(600, 'x');
    EXPECT_EQ(first.add(piece.data(), piece.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_EQ(second.add(piece.data(), piece.size(), false), MessageAssembler::Status::OverBudget);
    EXPECT_EQ(budget.used(), 600u);
    EXPECT_TRUE(second.message().empty());
    first.clear();
    EXPECT_EQ(second.add(piece.data(), piece.size(), true), MessageAssembler::Status::Complete);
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
    const std::string big(mib + mib / 2, 'x');
    EXPECT_EQ(large1.add(big.data(), big.size(), false), MessageAssembler::Status::Incomplete);
    // A second large message would cut into the reserve; grown piece by piece it is refused all the same.
    const std::string half(big.size() / 2, 'x');
    EXPECT_EQ(large2.add(half.data(), half.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_EQ(large2.add(half.data(), half.size(), false), MessageAssembler::Status::OverBudget);
    // An ordinary page still has room.
    const std::string request(mib - 16, ' ');
    EXPECT_EQ(ordinary.add(request.data(), request.size(), false), MessageAssembler::Status::Incomplete);
    EXPECT_EQ(ordinary.add("{}", 2, true), MessageAssembler::Status::Complete);
}

TEST(ProtocolHandlerBudget, AnOverflowGetsErrorAndItsConnectionCloses) {
    ServerTest::FakeBridge bridge;
    ServerTest::FakeUpdate update;
    ServerState state;
    state.editionText = "Standard";
    ProtocolHandler handler(bridge, update, state, {});
    BufferBudget budget(1000);
    std::deque<Connection> conns(2);
    for (auto& c : conns) c.assembler = MessageAssembler(MessageAssembler::kDefaultLimit, &budget);
    ServerTest::RecordingSink s1, s2;
    handler.onEstablished(conns[0], s1);
    handler.onEstablished(conns[1], s2);
    std::string piece(700, ' ');
    EXPECT_EQ(handler.onReceive(conns[0], s1, piece.data(), piece.size(), false), 0);
    EXPECT_EQ(handler.onReceive(conns[1], s2, piece.data(), piece.size(), false), -1);
    EXPECT_NE(s2.messages().back().find("\"errCode\":\"10\""), std::string::npos) << s2.messages().back();
    handler.onClosed(conns[1]);
    // The first connection's message is unharmed.
    std::string rest = "{}";
    EXPECT_EQ(handler.onReceive(conns[0], s1, rest.data(), rest.size(), true), 0);
    EXPECT_NE(s1.messages().back().find("\"errCode\":\"7\""), std::string::npos);
    handler.onClosed(conns[0]);
    EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
