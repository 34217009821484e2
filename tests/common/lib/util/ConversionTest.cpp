/*
 * Checks the low-level conversions between UTF-8, UTF-16 and the Windows-1252 code page. The UTF-8
 * and UTF-16 functions are used in two steps, first with a null output to get the size and then
 * with a buffer to fill. The tests fix which malformed inputs throw ConversionFailed and what
 * happens when the buffer is too small, which is a short count and not an error.
 */
#include "common/lib/util/Conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/lib/util/Exception.h"

namespace Meridane::Util {
namespace {

struct Utf8Case {
    const char* name;
    // A std::string with its own length, so a case can carry a zero byte in the middle; that
    // literal needs an explicit count or it would end at the zero.
    std::string bytes;
    std::u16string units;   // empty with `fails`
    bool fails;
};

// Decoding is limited to sequences of one to three bytes. A well-formed four-byte sequence is
// refused, although the opposite direction produces one from a surrogate pair, so such text does
// not round-trip. An encoded lone surrogate is accepted: ED A0 80 gives D800. Overlong forms are
// refused, such as C0 AF for a slash.
std::vector<Utf8Case> utf8Cases() {
    return {
        {"ascii", "abc", u"abc", false},
        {"empty", "", u"", false},
        {"two bytes", "\xC3\xA9", u"\u00E9", false},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC", false},
        {"largest three bytes", "\xEF\xBF\xBF", u"\uFFFF", false},
        {"encoded lone surrogate", "\xED\xA0\x80", std::u16string(1, char16_t(0xD800)), false},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3), false},
        {"cut two-byte sequence", "\xC3", u"", true},
        {"cut three-byte sequence", "a\xE2\x82", u"", true},
        {"four bytes, above U+FFFF", "\xF0\x9F\x98\x80", u"", true},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", u"", true},
        {"overlong slash", "\xC0\xAF", u"", true},
        {"overlong zero", "\xC0\x80", u"", true},
        {"overlong three bytes", "\xE0\x80\xAF", u"", true},
        {"overlong four bytes", "\xF0\x80\x80\xAF", u"", true},
        {"stray continuation", "a\x80z", u"", true},
        {"continuation missing", "\xC3(", u"", true},
        {"second continuation missing", "\xE2\x82(", u"", true},
        {"new lead inside sequence", "\xE2\xC3\xA9", u"", true},
    };
}

TEST(Utf8ToUtf16, ConversionTable) {
    for (const Utf8Case& c : utf8Cases()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        const int n = static_cast<int>(c.bytes.size());
        if (c.fails) {
            // Malformed input must already throw in the measuring call, before a caller has
            // allocated anything.
            EXPECT_THROW(utf8_to_utf16(bytes, n, nullptr, 0), ConversionFailed) << c.name;
            EXPECT_THROW(utf8_to_string(bytes, n), ConversionFailed) << c.name;
            continue;
        }
        EXPECT_EQ(utf8_to_utf16(bytes, n, nullptr, 0), static_cast<int>(c.units.size())) << c.name;
        const String s = utf8_to_string(bytes, n);
        EXPECT_EQ(s.view(), c.units) << c.name;
    }
}

// The two encoding names in the text show the direction of the failed conversion, source first.
TEST(Utf8ToUtf16, FailureNamesUtf8ToUnicode) {
    try {
        utf8_to_utf16(reinterpret_cast<const uint8_t*>("\xC3"), 1, nullptr, 0);
        FAIL();
    } catch (const ConversionFailed& e) {
        EXPECT_EQ(e.summary().text.view(), u"Unable to convert UTF-8 string to Unicode string");
        EXPECT_EQ(e.kind(), 1);
    }
}

// The four bytes hold three characters, but the output has room for two units. The call returns 2
// and drops the z without throwing.
TEST(Utf8ToUtf16, StopsWhenTheOutputIsFull) {
    const std::string bytes = "a\xC3\xA9z";
    char16_t out[2] = {};
    EXPECT_EQ(utf8_to_utf16(reinterpret_cast<const uint8_t*>(bytes.data()), 4, out, 2), 2);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'\u00E9');
}

// A proper pair becomes one four-byte sequence: D83D DE00 is 10000 + (3D << 10) + 200 = 1F600 in
// hex. A surrogate without its partner is encoded alone in three bytes, so D83D gives ED A0 BD,
// and a reversed pair gives six bytes instead of an error.
TEST(Utf16ToUtf8, ConversionTable) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {"ascii", u"abc", "abc"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string(1, char16_t(0xD83D)), "\xED\xA0\xBD"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xED\xB8\x80"},
        {"high at the end", std::u16string(u"a") + char16_t(0xD83D), "a\xED\xA0\xBD"},
        {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xED\xB8\x80\xED\xA0\xBD"},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.units.size());
        ASSERT_EQ(utf16_to_utf8(c.units.data(), n, nullptr, 0), static_cast<int>(c.bytes.size())) << c.name;
        std::string out(c.bytes.size(), '\0');
        EXPECT_EQ(utf16_to_utf8(c.units.data(), n, out.data(), static_cast<int>(out.size())),
                  static_cast<int>(c.bytes.size()))
            << c.name;
        EXPECT_EQ(out, c.bytes) << c.name;
    }
}

// The a takes one byte and the euro sign needs three more, which makes four for a buffer of three.
// Output stops at the character boundary, so no partial sequence is left behind, and the b is not
// moved up into the free space.
TEST(Utf16ToUtf8, StopsBeforeACharacterThatDoesNotFit) {
    const std::u16string units = u"a\u20ACb";
    char out[3] = {'-', '-', '-'};
    EXPECT_EQ(utf16_to_utf8(units.data(), 3, out, 3), 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], '-');
}

TEST(AnsiConversion, Windows1252BothWays) {
    // The literal is split before the A because A is a hex digit and would otherwise be read as
    // part of the \xFF escape.
    const std::string ansi = "\x80\x9F\xA0\xFF" "A";
    char16_t wide[5];
    // The buffer holds exactly five units, so the conversion must not add a terminator.
    EXPECT_EQ(ansi_to_wide(ansi.data(), 5, wide), 5);
    EXPECT_EQ(std::u16string(wide, 5), u"\u20AC\u0178\u00A0\u00FF" u"A");

    char back[5];
    EXPECT_EQ(wide_to_ansi(wide, 5, nullptr), 5);
    EXPECT_EQ(wide_to_ansi(wide, 5, back), 5);
    EXPECT_EQ(std::string(back, 5), ansi);
    EXPECT_EQ(wide_to_ansi(wide, 0, nullptr), 0);
}

// No question mark or similar-looking letter is substituted, and the failure already comes from
// the measuring call.
TEST(AnsiConversion, CharacterOutsideTheCodePageFails) {
    const char16_t text[] = u"a\u0101";
    EXPECT_THROW(wide_to_ansi(text, 2, nullptr), ConversionFailed);
}

}  // namespace
}  // namespace Meridane::Util
