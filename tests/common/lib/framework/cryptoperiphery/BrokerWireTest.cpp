// The broker codec alone: what a reply states can never take the reader past the view.
#include <gtest/gtest.h>

#include "common/lib/framework/cryptocapi/BrokerWire.h"
#include "tests/support/memory/FreedMemoryWatch.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using Korvath::Crypto::BrokerReader;
using Korvath::Crypto::BrokerWriter;
using testsupport::memory::FreedMemoryWatch;

TEST(BrokerWireTest, HostileReplies) {
    struct Case {
        const char* name;
        Bytes view;
        bool ok;
        size_t blobSize;
    } const cases[] = {
        {"fits exactly", {3, 0, 0, 0, 'a', 'b', 'c'}, true, 3},
        {"empty blob", {0, 0, 0, 0}, true, 0},
        {"one byte short", {4, 0, 0, 0, 'a', 'b', 'c'}, false, 0},
        {"huge length", {0xff, 0xff, 0xff, 0xff, 'a'}, false, 0},
        {"2 GiB length", {0, 0, 0, 0x80}, false, 0},
        {"truncated length", {3, 0, 0}, false, 0},
        {"nothing", {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrokerReader r(c.view.data(), c.view.size());
        ByteBuffer b;
        EXPECT_EQ(r.blob(b), c.ok);
        if (c.ok) {
            EXPECT_EQ(static_cast<size_t>(b.size()), c.blobSize);
        }
    }
    const Bytes three = {1, 2, 3};
    BrokerReader r(three.data(), three.size());
    uint32_t v = 0;
    EXPECT_FALSE(r.u32(v));
}

TEST(BrokerWireTest, RequestsThatDoNotFitAreRefused) {
    platform::crypt::SecretBytes out;
    BrokerWriter w(out, 10);
    EXPECT_TRUE(w.u32(1));
    EXPECT_FALSE(w.text("longer than the rest"));
    EXPECT_FALSE(w.u32(2));   // nothing more once something did not fit
    EXPECT_FALSE(w.ok());
    platform::crypt::SecretBytes exact;
    BrokerWriter e(exact, 8);
    EXPECT_TRUE(e.text("abcd"));
    EXPECT_EQ(Bytes(exact.begin(), exact.end()), (Bytes{4, 0, 0, 0, 'a', 'b', 'c', 'd'}));
    EXPECT_FALSE(e.u32(0));   // one byte past the limit is past it
}

TEST(BrokerWireTest, ABlobReadInPlaceStaysWithinTheReply) {
    const Bytes reply = {3, 0, 0, 0, 'a', 'b', 'c', 9};
    BrokerReader r(reply.data(), reply.size());
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(r.blobInPlace(p, n));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "abc");
    EXPECT_FALSE(r.atEnd());
    EXPECT_FALSE(r.blobInPlace(p, n));   // one byte left: no room for a length
    const Bytes past = {5, 0, 0, 0, 'a', 'b', 'c', 'd'};
    BrokerReader q(past.data(), past.size());
    EXPECT_FALSE(q.blobInPlace(p, n));
}

// The watch the secret-keeping tests stand on: it must see a plain copy that is freed, and nothing
// of one that wipes itself.
TEST(FreedMemoryWatchTest, SeesWhatIsFreedUnwiped) {
    const Bytes secret = hex("00112233445566778899aabbccddeeff0123456789abcdef");
    FreedMemoryWatch watch({secret});
    { const ByteBuffer plain = buf(secret); }
    EXPECT_EQ(watch.hits(0), 1u);
    { const platform::crypt::SecretBytes wiped(secret.begin(), secret.end()); }
    { auto* held = new Bytes(secret); delete held; }
    EXPECT_EQ(watch.hits(0), 2u);
    watch.stop();
    { const ByteBuffer after = buf(secret); }
    EXPECT_EQ(watch.totalHits(), 2u);
}

}  // namespace
}  // namespace peritest
