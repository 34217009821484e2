// Typed getters and putters over a memory profile.
#include <gtest/gtest.h>

#include <limits>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/Conv.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/util/FrameworkExceptions.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;
using Conv::ConversionFailedException;

// Googletest builds a new fixture object for each test, so a test starts with its own empty memory
// profile and cannot see what another one stored. The tables below store row after row under the
// same key k, which works because put replaces an existing value.
class ConvTest : public ::testing::Test {
protected:
    // Passing true lets the first call create the key; with false, a put to an absent key raises
    // BadSpecException.
    void set(const char16_t* value) { p->put(String(u"k"), String(value), true); }
    SmartPtr<IProfileWriter> p = MemoryProfile::create();
    const String k{u"k"};
};

// Signed parsing takes leading blanks and one sign, but a single character after the digits makes
// it fail, even a blank as in "42 ". Numbers beyond 32 bits are not errors: they are clamped, so
// 99999999999 reads as 2147483647 and its negative as the int32 minimum.
TEST_F(ConvTest, Int32Parsing) {
    struct Case {
        const char16_t* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {u"42", true, 42},       {u" 42", true, 42},    {u"-7", true, -7},       {u"+7", true, 7},
        {u"42 ", false, 0},      {u"", false, 0},       {u"0x10", false, 0},     {u"-", false, 0},
        {u"99999999999", true, 2147483647}, {u"-99999999999", true, std::numeric_limits<int32_t>::min()},
        {u"12a", false, 0},
    };
    for (const Case& c : cases) {
        set(c.text);
        // No valid row expects -1, so a getter that returns without storing a result is noticed.
        int32_t out = -1;
        long asLong = -1;
        if (c.ok) {
            Conv::get(*p, k, out);
            // The long overload must give the same 32-bit result, including the clamped ends, even
            // on platforms where long has 64 bits.
            Conv::get(*p, k, asLong);
            EXPECT_EQ(out, c.value) << utf8(String(c.text));
            EXPECT_EQ(asLong, c.value) << utf8(String(c.text));
        } else {
            EXPECT_THROW(Conv::get(*p, k, out), ConversionFailedException) << utf8(String(c.text));
        }
    }
    int32_t out = 0;
    // An absent key raises a different exception from malformed text, so callers can tell the two
    // apart.
    EXPECT_THROW(Conv::get(*p, String(u"missing"), out), BadSpecException);
}

// Unsigned parsing differs from the signed one at the ends of the range: it fails instead of
// clamping. Negative text is accepted down to the int32 minimum and wraps modulo 2^32, so "-1"
// reads as 4294967295, while "-2147483649" and "4294967296" lie one step outside and throw.
TEST_F(ConvTest, UnsignedKeepsItsFullRange) {
    struct Case {
        const char16_t* text;
        bool ok;
        unsigned long value;
    } cases[] = {
        {u"4294967295", true, 4294967295UL}, {u"2147483648", true, 2147483648UL}, {u"-1", true, 4294967295UL},
        {u"0", true, 0},  {u"4294967296", false, 0}, {u"-2147483649", false, 0}, {u"1 ", false, 0},
    };
    for (const Case& c : cases) {
        set(c.text);
        unsigned long out = 7;
        if (c.ok) {
            Conv::get(*p, k, out);
            EXPECT_EQ(out, c.value) << utf8(String(c.text));
        } else {
            EXPECT_THROW(Conv::get(*p, k, out), ConversionFailedException) << utf8(String(c.text));
        }
    }
}

// The values sit on both sides of 2^31, where a detour through a signed 32-bit integer would clamp
// or change sign.
TEST_F(ConvTest, UnsignedPutThenGetRoundTrips) {
    for (unsigned long v : {0UL, 2147483647UL, 2147483648UL, 4294967295UL}) {
        Conv::put(*p, k, v);
        unsigned long back = 0;
        Conv::get(*p, k, back);
        EXPECT_EQ(back, v);
    }
    // The key still holds the last value of the loop. Its text has to be checked separately,
    // because a stored "-1" would also read back as 4294967295 and pass the loop.
    EXPECT_EQ(utf8(p->get(k)), "4294967295");
}

// The text is read as a number and anything but zero is true, so "2" and "-1" are true. The word
// "true" is not a number and therefore gives the default, false.
TEST_F(ConvTest, BoolWithDefault) {
    struct Case {
        const char16_t* text;  // null: missing
        bool value;
    } cases[] = {{u"1", true}, {u"0", false}, {u"2", true}, {u"-1", true}, {u"true", false}, {nullptr, false}, {u" 0", false}};
    for (const Case& c : cases) {
        // A new profile for each row keeps the null row honest: in a shared one it would find the
        // text left by the row before it.
        SmartPtr<IProfileWriter> q = MemoryProfile::create();
        if (c.text) q->put(k, String(c.text), true);
        // Starting from the opposite of the expected value exposes a getter that leaves the output
        // untouched.
        bool out = !c.value;
        Conv::get(*q, k, out, false);
        EXPECT_EQ(out, c.value) << (c.text ? utf8(String(c.text)) : "missing");
    }
    set(u"junk");
    // With false as the default, the table cannot tell a parsed false from a fallback. Unreadable
    // text with a default of true settles that the default is what comes back.
    bool out = false;
    Conv::get(*p, k, out, true);
    EXPECT_TRUE(out);
}

// Getters with a default swallow both failed lookups and failed conversions. The two integer reads
// use different defaults, 5 and 6, so a value left over from the first read cannot satisfy the
// second check.
TEST_F(ConvTest, DefaultsNeverLetProfileErrorsOut) {
    p->put(String(u"tree/leaf"), String(u"x"), true);
    int32_t i = 0;
    Conv::get(*p, String(u"tree/"), i, 5);   // a subtree: exists, but get fails
    EXPECT_EQ(i, 5);
    Conv::get(*p, String(u"tree/leaf"), i, 6);
    EXPECT_EQ(i, 6);
    String s;
    Conv::get(*p, String(u"missing"), s, true, String(u"dflt"));
    EXPECT_EQ(utf8(s), "dflt");
    set(u"  CAPI  ");
    // The flag trims the result on reading and leaves the stored text alone, which is why the next
    // read, without trimming, still sees the blanks.
    Conv::get(*p, k, s, true, String());
    EXPECT_EQ(utf8(s), "CAPI");
    Conv::get(*p, k, s, false, String());
    EXPECT_EQ(utf8(s), "  CAPI  ");
}

// This getter has no default, so both failures reach the caller: a null reader and an absent key
// raise different exceptions.
TEST_F(ConvTest, StringGetterThroughNullPointer) {
    String s;
    EXPECT_THROW(Conv::get(SmartPtr<IProfileReader>(), k, s, false), Korvath::Util::NullPointerDereferenceException);
    EXPECT_THROW(Conv::get(SmartPtr<IProfileReader>(p), String(u"missing"), s, false), BadSpecException);
}

// One millisecond is 10000 ticks, so "1500" becomes 15000000. Digits are read up to the first
// other character and the rest is ignored, so "7x" gives 70000; text without leading digits gives
// the fallback.
TEST_F(ConvTest, DurationInMilliseconds) {
    // None of the texts could produce a negative duration, so -5 in a result can come from the
    // fallback alone.
    const Korvath::Util::DateTime fallback(-5);
    struct Case {
        const char16_t* text;
        int64_t ticks;
    } cases[] = {{u"1500", 15000000}, {u"1500ms", 15000000}, {u" 20ms", 200000}, {u"ms", -5}, {u"", -5}, {u"7x", 70000}};
    for (const Case& c : cases) {
        set(c.text);
        Korvath::Util::DateTime out;
        Conv::get(*p, k, out, fallback);
        EXPECT_EQ(out.value(), c.ticks) << utf8(String(c.text));
    }
}

// "QUJD" decodes to ABC and "REVG" to DEF. A line break between them is skipped, whereas '*' ends
// the decoding and the bytes before it are kept; the default is not used for such a partial
// result.
TEST_F(ConvTest, Base64KeepsBytesBeforeAFault) {
    set(u"QUJD\nREVG");
    Korvath::Util::ByteBuffer out;
    Conv::get(*p, k, out, Korvath::Util::ByteBuffer("z", 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "ABCDEF");
    set(u"QUJD*REVG");
    Conv::get(*p, k, out, Korvath::Util::ByteBuffer("z", 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "ABC");
    // The buffer still holds ABC from the read above, so this also checks that the default
    // replaces the old content and is not appended.
    Conv::get(*p, String(u"missing"), out, Korvath::Util::ByteBuffer("z", 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "z");
}

// The getter fills the %d in the format with 1, 2 and so on until a key is absent or the count is
// reached. Number 3 is never stored, so 4 stays out of reach even with a count of 9. A negative or
// unreadable count behaves as if there were none, but "0" reads nothing.
TEST_F(ConvTest, NumberedLists) {
    const String format(u"Cryptography/Provider/CAPI/AdditionalStore/Intermediate%d");
    for (int i : {1, 2, 4})
        p->put(String::formatted(format.c_str(), i), String::formatted(u" v%d ", i), true);
    struct Case {
        const char16_t* count;  // null: no count key
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, {"v1", "v2"}}, {u"0", {}}, {u"1", {"v1"}}, {u"9", {"v1", "v2"}}, {u"-3", {"v1", "v2"}}, {u"x", {"v1", "v2"}},
    };
    for (const Case& c : cases) {
        // An empty key name tells the getter that no count applies; the other rows overwrite the
        // same "Count" entry.
        String countKey;
        if (c.count) {
            countKey = String(u"Count");
            p->put(countKey, String(c.count), true);
        }
        // Results are appended, so an entry already in the vector must survive at index 0. The
        // comparison below therefore starts at index 1.
        std::vector<String> out{String(u"kept")};
        Conv::get(*p, format, out, 1, countKey, true);
        std::vector<std::string> got;
        for (size_t i = 1; i < out.size(); ++i) got.push_back(utf8(out[i]));
        EXPECT_EQ(got, c.expected) << (c.count ? utf8(String(c.count)) : "no count");
        EXPECT_EQ(utf8(out[0]), "kept");
    }
}

// Trimming on put changes what is stored, not just what a later read returns, so the plain get
// sees the difference.
TEST_F(ConvTest, StringPutTrims) {
    Conv::put(*p, String(u"a/b"), String(u"  v "), true);
    EXPECT_EQ(utf8(p->get(String(u"a/b"))), "v");
    Conv::put(*p, String(u"a/b"), String(u"  v "), false);
    EXPECT_EQ(utf8(p->get(String(u"a/b"))), "  v ");
}

}  // namespace
