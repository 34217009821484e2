// Korvath::Util::ByteBuffer and Base64.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/String.h"

namespace {

using Korvath::Util::base64_decode;
using Korvath::Util::base64_encode;
using Korvath::Util::ByteBuffer;
using Korvath::Util::OutOfRangeException;
using Korvath::Util::String;

ByteBuffer bytes(const std::string& s) { return ByteBuffer(s.data(), static_cast<int>(s.size())); }
std::string text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size())); }
std::string ansi(const String& s) { return s.ansi(); }

// The four inputs cover each remainder modulo three: no bytes give no text, one left-over byte
// gives two characters and "==", two give three characters and "=", and a full group gives no
// padding.
TEST(KorvathBase64, EncodesWithPadding) {
    const std::pair<const char*, const char*> cases[] = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}};
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(ansi(base64_encode(bytes(plain), 0)), encoded);
}

TEST(KorvathBase64, LineLengthBreaksAfterEveryFullLine) {
    // 57 bytes are 19 groups of three, and 19 * 4 = 76 characters. The break follows a full line
    // even when no text comes after it, hence 77 below, while 0 and -1 both turn breaking off.
    const ByteBuffer data(57, 0xAB);  // exactly 76 characters
    const std::string withBreak = ansi(base64_encode(data, 76));
    ASSERT_EQ(withBreak.size(), 77u);
    EXPECT_EQ(withBreak.back(), '\n');
    EXPECT_EQ(ansi(base64_encode(data, 0)).size(), 76u);
    EXPECT_EQ(ansi(base64_encode(data, -1)).find('\n'), std::string::npos);
    // "TWFu" is two full lines of two characters, so the last one gets its break too.
    EXPECT_EQ(ansi(base64_encode(bytes("Man"), 2)), "TW\nFu\n");
}

TEST(KorvathBase64, DecodesUntilTheFirstCharacterOutsideTheAlphabet) {
    // Blanks and line ends are skipped, and "*" or the end of padding stops decoding with the
    // bytes so far. "TWE" lacks its fourth character, so the incomplete group yields nothing.
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"TW E=", "Ma"}, {u"TWE", ""}, {u"TWFu*TWFu", "Man"}, {u"TWFu\r\nTWFu", "ManMan"}, {u"TQ==TWFu", "M"},
        {u"", ""},
    };
    for (const auto& [encoded, plain] : cases) EXPECT_EQ(text(base64_decode(String(encoded))), plain);
}

TEST(KorvathByteBuffer, GrowToNeverShrinks) {
    ByteBuffer b(4, 0x11);
    b.grow_to(2);
    EXPECT_EQ(b.size(), 4);
    b.grow_to(6);
    EXPECT_EQ(b.size(), 6);
    EXPECT_EQ(*b.check_range(3), 0x11);
}

TEST(KorvathByteBuffer, EqualityByContents) {
    // The cast selects the constructor taking a count and a fill byte; with two plain zeros, the
    // call could equally mean a pointer and a length.
    EXPECT_TRUE(ByteBuffer() == ByteBuffer(0, static_cast<unsigned char>(0)));
    EXPECT_TRUE(bytes("ab") == bytes("ab"));
    EXPECT_FALSE(bytes("ab") == bytes("abc"));
    EXPECT_FALSE(bytes("ab") == bytes("ac"));
}

TEST(KorvathByteBuffer, CheckRangeRefusesSizeAndNegative) {
    const ByteBuffer b = bytes("abc");
    // The valid indexes are 0 to 2, so 3 is the first one refused.
    for (int i : {3, -1, 1 << 30}) {
        try {
            b.check_range(i);
            FAIL() << i;
        } catch (const OutOfRangeException& e) {
            EXPECT_EQ(e.line(), 459);
            EXPECT_EQ(std::u16string(e.file().c_str()), u"common\\lib\\framework\\util\\src\\bytebuffer");
        }
    }
}

TEST(KorvathByteBuffer, WritingOneCopyLeavesTheOther) {
    ByteBuffer a = bytes("abc");
    ByteBuffer b(a);
    // Copying only shares the bytes. The write through b below must first give b its own block, or
    // a would change too.
    EXPECT_EQ(a.share_count(), 2);
    *b[0] = 'x';
    EXPECT_EQ(text(a), "abc");
    EXPECT_EQ(text(b), "xbc");
    std::reverse(b.begin(), b.end());
    EXPECT_EQ(text(b), "cbx");
}

TEST(KorvathByteBuffer, AppendClearAndEmpty) {
    ByteBuffer a = bytes("ab");
    // Source and target are the same buffer here, so growing it must not lose the bytes still to
    // be copied.
    a.append(a);
    a.append("!", 1);
    EXPECT_EQ(text(a), "abab!");
    const ByteBuffer shared(a);
    a.append(ByteBuffer());
    EXPECT_EQ(a.share_count(), 2);  // an empty argument does not even unshare
    a.clear();
    EXPECT_TRUE(a.is_empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.end(), nullptr);
    EXPECT_EQ(text(shared), "abab!");
}

}  // namespace
