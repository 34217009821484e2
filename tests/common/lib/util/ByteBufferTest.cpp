/*
 * Checks the copy-on-write buffer: copies share one counted block until one of them is written or
 * resized. The tests compare data pointers to see sharing, read the block's count to see who still
 * holds it, and compare the number of live task memory blocks to find leaks. Empty buffers are a
 * special case with one common representation and null data.
 */
#include "common/lib/util/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/lib/util/Exception.h"
#include "platform/base/TaskMemory.h"
#include "tests/common/lib/util/TestText.h"

namespace Meridane::Util {
namespace {

TEST(ByteBuffer, WritingOneCopyLeavesTheOtherUnchanged) {
    ByteBuffer a("\x01\x02\x03", 3);
    ByteBuffer b(a);
    ByteBuffer c;
    c = a;
    // Equal pointers prove that the block is still shared; otherwise the writes below would show
    // nothing about separation.
    ASSERT_EQ(b.data(), a.data());
    // Asking for a writable begin() is what detaches b. c detaches through resize, which leaves a
    // as the only holder, with count 1.
    b.begin()[0] = 0x7F;
    c.resize(1);
    EXPECT_EQ(a, ByteBuffer("\x01\x02\x03", 3));
    EXPECT_EQ(b, ByteBuffer("\x7F\x02\x03", 3));
    EXPECT_EQ(c, ByteBuffer("\x01", 1));
    EXPECT_EQ(a.repr()->count.load(), 1);
}

TEST(ByteBuffer, SelfAssignmentKeepsTheBlock) {
    ByteBuffer a("xy", 2);
    const ByteBuffer& alias = a;
    // Releasing the old block before taking the new one would free the bytes being assigned.
    a = alias;
    EXPECT_EQ(a, ByteBuffer("xy", 2));
    EXPECT_EQ(a.repr()->count.load(), 1);
}

TEST(ByteBuffer, EmptyBufferHasNullDataAndEnd) {
    ByteBuffer empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.end(), nullptr);
    EXPECT_EQ(ByteBuffer().repr(), empty.repr());

    ByteBuffer b(4, zero_fill);
    EXPECT_EQ(b, ByteBuffer("\0\0\0\0", 4));
    EXPECT_EQ(b.end(), b.data() + 4);
    b.resize(0);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.end(), nullptr);
    EXPECT_EQ(b.size(), 0);
}

TEST(ByteBuffer, ResizeKeepsTheBytesItHad) {
    ByteBuffer empty;
    empty.resize(2);
    ASSERT_NE(empty.data(), nullptr);
    std::memcpy(empty.begin(), "ab", 2);
    empty.resize(5);
    EXPECT_EQ(std::memcmp(empty.data(), "ab", 2), 0);
    // Growing an empty buffer must allocate, not alter the representation that empty buffers
    // share, or every new buffer would appear to have a size.
    EXPECT_EQ(ByteBuffer().size(), 0);
}

TEST(ByteBuffer, CheckRangeTable) {
    const ByteBuffer b("abc", 3);
    struct Case {
        // With three bytes, 2 is the last valid index and 3, equal to the size, is already
        // outside.
        int index;
        bool inRange;
    } cases[] = {{0, true}, {2, true}, {3, false}, {-1, false}, {0x7FFFFFFF, false}};
    for (const Case& c : cases) {
        if (c.inRange) {
            EXPECT_EQ(b.check_range(c.index), b.data() + c.index) << c.index;
        } else {
            EXPECT_THROW(b.check_range(c.index), OutOfRangeException) << c.index;
        }
    }
    EXPECT_THROW(ByteBuffer().check_range(0), OutOfRangeException);
    try {
        b.check_range(3);
    } catch (const OutOfRangeException& e) {
        EXPECT_EQ(test::utf8(e.function()), "ByteBuffer::check_range");
        EXPECT_EQ(e.line(), 459);
        EXPECT_EQ(test::utf8(e.file()), "common\\lib\\util\\src\\bytebuffer");
        EXPECT_EQ(test::utf8(e.description()), "Argument out of range.");
    }
}

TEST(ByteBuffer, EveryBlockIsFreedWithTheLastHandle) {
    const long long before = platform::taskMemoryLiveBlocks();
    {
        ByteBuffer a(16, zero_fill);
        ByteBuffer b(a);
        // The write gives b a block of its own, so two blocks have to be freed by the end of the
        // scope.
        b.begin()[0] = 1;
        std::vector<ByteBuffer> copies(8, a);
        // The lambda holds its own vector of eight handles, so the count of a's block drops on
        // another thread while this one still holds handles to it.
        std::thread t([copies]() mutable { copies.clear(); });
        t.join();
    }
    EXPECT_EQ(platform::taskMemoryLiveBlocks(), before);
}

}  // namespace
}  // namespace Meridane::Util
