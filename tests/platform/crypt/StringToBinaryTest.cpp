/*
 * Checks how CryptStringToBinaryA turns Base64 and PEM text into bytes. A table of inputs runs
 * through the usual pair of calls, first for the size and then for the data, and a second test
 * covers an explicit text length, a buffer that is too small and an unsupported format.
 */
#include <gtest/gtest.h>

#include "platform/base/LastError.h"
#include "platform/crypt/StringToBinary.h"

namespace {
using namespace platform;
using namespace platform::crypt;

// skipped counts the characters before the PEM header, and used is the format that was recognised.
// For rows with ok false, the last three fields are not looked at.
struct Case {
    const char* what;
    const char* text;
    DWORD format;
    bool ok;
    std::vector<BYTE> bytes;
    DWORD skipped;
    DWORD used;
};

// "AQID" stands for the 6-bit values 0, 16, 8 and 3, which join into the bytes 1, 2, 3. In "AQIDB"
// the fifth character brings only 6 bits, too few for another byte. "junk\n" before the PEM header
// is 5 characters, hence the 5 skipped.
const Case kCases[] = {
    {"bare", "AQID", CRYPT_STRING_BASE64_ANY, true, {1, 2, 3}, 0, CRYPT_STRING_BASE64},
    {"padding", "AQI=", CRYPT_STRING_BASE64_ANY, true, {1, 2}, 0, CRYPT_STRING_BASE64},
    {"padding left out", "AQ", CRYPT_STRING_BASE64_ANY, true, {1}, 0, CRYPT_STRING_BASE64},
    {"line breaks", "AQ\r\nID\n BA==\n", CRYPT_STRING_BASE64_ANY, true, {1, 2, 3, 4}, 0, CRYPT_STRING_BASE64},
    {"PEM", "junk\n-----BEGIN X509 CRL-----\nAQID\nBA==\n-----END X509 CRL-----\n", CRYPT_STRING_BASE64_ANY, true,
     {1, 2, 3, 4}, 5, CRYPT_STRING_BASE64HEADER},
    {"PEM asked for", "-----BEGIN CERTIFICATE-----\r\nAQID\r\n-----END CERTIFICATE-----\r\n",
     CRYPT_STRING_BASE64HEADER, true, {1, 2, 3}, 0, CRYPT_STRING_BASE64HEADER},
    {"PEM text is not bare Base64", "-----BEGIN X-----\nAQID\n-----END X-----", CRYPT_STRING_BASE64, false, {}, 0, 0},
    {"header without footer", "-----BEGIN X-----\nAQID\n", CRYPT_STRING_BASE64_ANY, false, {}, 0, 0},
    {"bad character", "AQ#D", CRYPT_STRING_BASE64_ANY, false, {}, 0, 0},
    {"data after padding", "AQ==AQID", CRYPT_STRING_BASE64_ANY, false, {}, 0, 0},
    {"one character left over", "AQIDB", CRYPT_STRING_BASE64_ANY, false, {}, 0, 0},
    {"too much padding", "AQ===", CRYPT_STRING_BASE64_ANY, false, {}, 0, 0},
    {"nothing", " \r\n", CRYPT_STRING_BASE64_ANY, false, {}, 0, 0},
    {"DER bytes", "\x30\x82\x01\x0a", CRYPT_STRING_BASE64_ANY, false, {}, 0, 0},
};

TEST(StringToBinaryTest, Table) {
    for (const auto& c : kCases) {
        // 99 matches no expected result, so an output the call leaves untouched is noticed.
        DWORD size = 0, skipped = 99, used = 99;
        // A length of 0 means that the text ends at its terminating zero.
        const BOOL sized = CryptStringToBinaryA(c.text, 0, c.format, nullptr, &size, nullptr, nullptr);
        EXPECT_EQ(sized != 0, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << c.what;
            continue;
        }
        std::vector<BYTE> out(size);
        ASSERT_TRUE(CryptStringToBinaryA(c.text, 0, c.format, out.data(), &size, &skipped, &used)) << c.what;
        // The second call rewrites size with the number of bytes it produced.
        out.resize(size);
        EXPECT_EQ(out, c.bytes) << c.what;
        EXPECT_EQ(skipped, c.skipped) << c.what;
        EXPECT_EQ(used, c.used) << c.what;
    }
}

TEST(StringToBinaryTest, LengthBoundsTheTextAndSmallBufferAsksForMore) {
    const char text[] = "AQIDBA==garbage";
    DWORD size = 0;
    // Only "AQIDBA==" is read, which gives 4 bytes. With the whole text, the letters after the
    // padding would make it invalid.
    ASSERT_TRUE(CryptStringToBinaryA(text, 8, CRYPT_STRING_BASE64_ANY, nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(size, 4u);
    BYTE small[2];
    size = sizeof small;
    EXPECT_FALSE(CryptStringToBinaryA(text, 8, CRYPT_STRING_BASE64_ANY, small, &size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // The needed size is reported even though the call fails, so a caller can allocate and try
    // again.
    EXPECT_EQ(size, 4u);
    EXPECT_FALSE(CryptStringToBinaryA(text, 8, 2 /* BINARY */, nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
