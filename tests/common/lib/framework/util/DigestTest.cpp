// The built-in MD5 digest and the digest creator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/lib/framework/util/Digest.h"

namespace {

using namespace Korvath::Util;

// Gives two lower-case digits per byte, so a 16-byte digest becomes 32 characters. The array holds
// both digits and the terminating null.
std::string hex(const ByteBuffer& b) {
    std::string out;
    char two[3];
    for (int i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", b.data()[i]);
        out += two;
    }
    return out;
}

ByteBuffer bytes(const std::string& s) { return ByteBuffer(s.data(), static_cast<int>(s.size())); }

// Each input gets a digest object of its own. The 62-character input leaves no room in its 64-byte
// block for the padding and length, and the 80-character one fills a block and 16 bytes more.
TEST(KorvathMd5, Rfc1321TestSuite) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : suite) {
        const SmartPtr<IDigest> md5 = MD5Digest::createRSAMD5Digest();
        md5->update(bytes(input));
        const ByteBuffer result = md5->getDigest();
        EXPECT_EQ(result.size(), 16);
        EXPECT_EQ(hex(result), digest) << input;
    }
}

TEST(KorvathMd5, PiecewiseUpdatesAcrossBlockBoundaries) {
    const std::string input(1000, 'x');
    const SmartPtr<IDigest> whole = MD5Digest::createRSAMD5Digest();
    whole->update(bytes(input));
    const SmartPtr<IDigest> pieces = MD5Digest::createRSAMD5Digest();
    // The position advances by the old step before the step grows, so pieces of 1, 2, 3 and so on
    // up to 44 bytes cover 990 bytes, and substr cuts the next to the last 10. Block boundaries
    // thus fall at varying places inside the pieces.
    for (size_t at = 0, step = 1; at < input.size(); at += step, step = step % 70 + 1)
        pieces->update(bytes(input.substr(at, step)));
    EXPECT_EQ(hex(pieces->getDigest()), hex(whole->getDigest()));
}

TEST(KorvathMd5, AskingAgainGivesTheSameDigestAndUpdatingStartsAnew) {
    const SmartPtr<IDigest> md5 = MD5Digest::createRSAMD5Digest();
    md5->update(bytes("abc"));
    const std::string first = hex(md5->getDigest());
    EXPECT_EQ(hex(md5->getDigest()), first);
    // The earlier getDigest closed the message, so this update begins a new one: the expected
    // value is the digest of "a", not of "abca".
    md5->update(bytes("a"));
    EXPECT_EQ(hex(md5->getDigest()), "0cc175b9c0f1b6a831c399e269772661");
}

// Serves only as a function address different from the initial creator; the test never calls it,
// so its empty pointer is never used.
SmartPtr<IDigest> otherCreator() { return SmartPtr<IDigest>(); }

TEST(KorvathMd5, SetCreatorReturnsThePreviousOne) {
    // The creator is shared by the whole program, so the next line puts the initial one back.
    // Setting it once more returns the initial one, which shows that the restoring took effect.
    const MD5Digest::Creator initial = MD5Digest::setCreator(&otherCreator);
    EXPECT_EQ(MD5Digest::setCreator(initial), &otherCreator);
    EXPECT_EQ(MD5Digest::setCreator(initial), initial);
}

}  // namespace
