/*
 * Checks that string and task memory is given back, that error codes belong to one thread, and
 * that debug text can be redirected to a sink.
 */
#include <gtest/gtest.h>

#include "platform/base/DebugOutput.h"
#include "platform/base/LastError.h"
#include "platform/base/TaskMemory.h"

#include <thread>

using namespace platform;

TEST(TaskMemory, BstrKeepsItsLengthAndTerminator) {
    const long long before = taskMemoryLiveBlocks();
    // The given length counts the embedded zero: 4 units, 8 bytes. A scan for a terminator would
    // stop after 1.
    BSTR s = SysAllocStringLen(u"a\0bc", 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(SysStringByteLen(s), 8u);
    EXPECT_EQ(s[4], u'\0');
    EXPECT_EQ(s[2], u'b');
    SysFreeString(s);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    void* p = CoTaskMemAlloc(10);
    p = CoTaskMemRealloc(p, 1000);
    CoTaskMemFree(p);
    EXPECT_EQ(taskMemoryLiveBlocks(), before);
}

TEST(LastError, IsPerThread) {
    SetLastError(5);
    DWORD other = 99;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(DebugOutput, SinkCapturesLines) {
    std::u16string seen;
    auto previous = setDebugSink([&](std::u16string_view t) { seen += t; });
    OutputDebugStringW(u"one ");
    OutputDebugStringA("two\xE9");
    // The sink holds a reference to seen, so it must be replaced before seen goes out of scope.
    setDebugSink(previous);
    EXPECT_EQ(seen, u"one two\u00E9");
}
