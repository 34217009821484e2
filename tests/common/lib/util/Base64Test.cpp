#include "common/lib/util/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/lib/util/Exception.h"
#include "tests/common/lib/util/TestText.h"

namespace Meridane::Util {
namespace {

ByteBuffer bytesOf(const std::string& s) { return ByteBuffer(s.data(), static_cast<int>(s.size())); }

std::string textOf(const ByteBuffer& b) {
    return b.empty() ? std::string() : std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
}

TEST(Base64Encode, Table) {
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"Many", "TWFueQ=="},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::utf8(base64_encode(bytesOf(c.bytes))), c.text);
        EXPECT_EQ(base64_encode_ansi(bytesOf(c.bytes)), c.text);
    }
}

TEST(Base64Decode, Table) {
    struct Case {
        const char16_t* text;
        std::string bytes;
    } cases[] = {
        {u"", ""},
        {u"TWFu", "Man"},
        {u"TQ==", "M"},
        {u"TWE=", "Ma"},
        {u"TW E=", "Ma"},           // white space is skipped
        {u"T\tW\r\nFu", "Man"},
        {u"TWE", ""},               // unpadded final group is dropped
        {u"TWFuTQ", "Man"},
        {u"TWFu*TWFu", "Man"},      // decoding ends at the first character outside the alphabet
        {u"TQ==TWFu", "M"},         // and at padding
        {u"=TWFu", ""},
        {u"T=", ""},
        {u"TWFu-_", "Man"},         // the URL-safe alphabet is not Base64 here
        {u"+/+/", "\xFB\xFF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(base64_decode(String(c.text))), c.bytes) << test::utf8(String(c.text));
        EXPECT_EQ(textOf(base64_decode_ansi(test::utf8(String(c.text)))), c.bytes) << test::utf8(String(c.text));
    }
}

// Groups of four letters are decoded a group at a time and anything else a character at a time: a
// character that is not a letter stops the same way at every place of a group, after any number of groups.
TEST(Base64Decode, AnyCharacterAtAnyPlaceOfAGroup) {
    const std::string letters = "TWFuTWFuTWFu";   // "ManManMan"
    for (size_t at = 0; at <= letters.size(); ++at) {
        const std::string before = std::string("ManManMan").substr(0, at / 4 * 3);
        const auto with = [&](const std::string& c) { return letters.substr(0, at) + c + letters.substr(at); };
        EXPECT_EQ(textOf(base64_decode_ansi(with("*"))), before) << at;
        EXPECT_EQ(textOf(base64_decode_ansi(with("-"))), before) << at;
        EXPECT_EQ(textOf(base64_decode_ansi(with("\x80"))), before) << at;
        EXPECT_EQ(textOf(base64_decode_ansi(with(" "))), "ManManMan") << at;
        EXPECT_EQ(textOf(base64_decode_ansi(with("\r\n"))), "ManManMan") << at;
        // Padding ends the text, with the bytes of the group so far when two or three letters precede it.
        const std::string padded = at % 4 == 2 ? "M" : at % 4 == 3 ? "Ma" : "";
        EXPECT_EQ(textOf(base64_decode_ansi(with("="))), before + padded) << at;
    }
}

TEST(Base64DecodeStrict, Table) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"TWFu", true, "Man"},
        {"TWFuTWE=", true, "ManMa"},
        {"TWFuTQ==", true, "ManM"},
        {"TR==", true, "M"},               // the bits after the last byte are not checked
        {"TWF=", true, "Ma"},
        {"+/+/", true, "\xFB\xFF\xBF"},
        {"", false, ""},
        {"TWE", false, ""},                // not whole groups
        {"TWFuT", false, ""},
        {"TW E", false, ""},               // no white space anywhere
        {"TWFu\r\n", false, ""},
        {"TWFu-_-_", false, ""},           // not the URL-safe alphabet
        {"TQ==TWFu", false, ""},           // padding only at the end
        {"TWFuT===", false, ""},
        {"TWFu====", false, ""},
        {"TWFuTW=u", false, ""},
        {"TWFu=WFu", false, ""},
    };
    for (const Case& c : cases) {
        ByteBuffer out = bytesOf("left over");
        EXPECT_EQ(base64_decode_strict(c.text, out), c.ok) << c.text;
        EXPECT_EQ(textOf(out), c.bytes) << c.text;
    }
    // A byte outside the alphabet at every place of every group.
    const std::string letters = "TWFuTWFuTWFu";
    for (size_t at = 0; at < letters.size(); ++at)
        for (const char c : {'*', '\0', '\x80', ' ', '='}) {
            std::string text = letters;
            text[at] = c;
            // Only a "=" in the last place is padding.
            const bool ok = c == '=' && at == letters.size() - 1;
            ByteBuffer out;
            EXPECT_EQ(base64_decode_strict(text, out), ok) << at << c;
            EXPECT_EQ(textOf(out), ok ? "ManManMa" : "") << at << c;
        }
}

TEST(Base64Decode, TextOutsideTheCodePageFails) {
    EXPECT_THROW(base64_decode(String(u"TW\u4E2DFu")), ConversionFailed);
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::mt19937 random(7);
    for (int n = 0; n < 70; ++n) {
        ByteBuffer bytes(n);
        for (int i = 0; i < n; ++i) bytes.begin()[i] = static_cast<uint8_t>(random());
        const String text = base64_encode(bytes);
        EXPECT_EQ(text.length(), (n + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(text), bytes) << n;
        EXPECT_EQ(base64_decode_ansi(base64_encode_ansi(bytes)), bytes) << n;
    }
}

}  // namespace
}  // namespace Meridane::Util
