/*
 * Checks the conversions between UTF-16 and both Windows-1252 and UTF-8: what converts must come
 * back unchanged, and what has no exact form must give an empty optional. The last test covers the
 * single-step decoder, whose position the caller keeps.
 */
#include <gtest/gtest.h>

#include "platform/base/CodePage.h"

using namespace platform;

TEST(CodePage, Windows1252RoundTripsEveryByte) {
    std::string all;
    // Byte 0 is left out, so byte b stands at index b - 1.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = ansiToWide(all);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(wide[0x80 - 1], u'\u20AC');   // euro sign
    EXPECT_EQ(wide[0x9F - 1], u'\u0178');
    EXPECT_EQ(wide[0xE9 - 1], u'\u00E9');
    EXPECT_EQ(wideToAnsi(wide), all);
}

TEST(CodePage, TextOutsideTheCodePageFails) {
    // The strict conversion refuses the whole text for one character; the lossy one puts '?' in
    // its place.
    EXPECT_FALSE(wideToAnsi(u"abc\u4E2D").has_value());
    EXPECT_EQ(wideToAnsiLossy(u"a\u4E2Db"), "a?b");
}

TEST(CodePage, Utf8Table) {
    struct Row {
        std::string utf8;
        std::optional<std::u16string> wide;
    };
    // Empty input is a success with an empty string, distinct from nullopt.
    const Row rows[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
        {"\xC0\xAF", std::nullopt},          // overlong '/'
        {"\xE0\x80\xAF", std::nullopt},      // overlong, three bytes
        {"\xC3\x28", std::nullopt},          // not a continuation byte
        {"\x80", std::nullopt},              // stray continuation byte
        {"\xE2\x82", std::nullopt},          // cut short
        {"\xED\xA0\x80", std::nullopt},      // encoded surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
    };
    for (const auto& r : rows) {
        EXPECT_EQ(utf8ToWide(r.utf8), r.wide) << "input of " << r.utf8.size() << " bytes";
        if (r.wide) {
            EXPECT_EQ(wideToUtf8(*r.wide), r.utf8);
        }
    }
    // Half of a surrogate pair has no UTF-8 form, while the full pair D83D DE00 in the table does.
    EXPECT_FALSE(wideToUtf8(std::u16string{0xD800}).has_value());
}

TEST(CodePage, DecodeUtf8StepsOneCharacterAndStaysOnAMalformedOne) {
    // The characters take 1, 2 and 4 bytes, so they start at 0, 1 and 3, and the lone lead byte is
    // at 7.
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xC3";
    size_t pos = 0;
    EXPECT_EQ(decodeUtf8(text, pos), U'a');
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(decodeUtf8(text, pos), U'\u00E9');
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(decodeUtf8(text, pos), U'\U0001F600');
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(decodeUtf8(text, pos), std::nullopt);   // cut short
    EXPECT_EQ(pos, 7u);
    // The end of the text also gives nullopt, so a caller tells it from a malformed byte by
    // comparing pos with the size.
    pos = text.size();
    EXPECT_EQ(decodeUtf8(text, pos), std::nullopt);
}
