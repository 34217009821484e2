/*
 * Checks the text helpers on small literal inputs: splitting a semicolon-separated endpoint list,
 * wrapping bare Base64 into a PEM certificate, and strict parsing of certificate dates into ticks.
 */
#include <gtest/gtest.h>

#include "server/core/CdutText.h"

namespace {
using namespace Server;

TEST(CdutText, EndpointListsDropEmptyItemsWithoutTrimming) {
    EXPECT_EQ(splitEndpoints("a;;b;"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitEndpoints(" a ;b"), (std::vector<std::string>{" a ", "b"}));
    EXPECT_TRUE(splitEndpoints("").empty());
    EXPECT_TRUE(splitEndpoints(";;;").empty());
}

TEST(CdutText, PemWrapping) {
    // One character more than the 64 a PEM line takes, so the last A has to move to a second line.
    const std::string b64(65, 'A');
    EXPECT_EQ(toPemCertificate(b64), "-----BEGIN CERTIFICATE-----\n" + std::string(64, 'A') +
                                         "\nA\n-----END CERTIFICATE-----");
    const std::string pem = "x-----BEGIN CERTIFICATE-----\nAA\n";
    EXPECT_EQ(toPemCertificate(pem), pem);
}

TEST(CdutText, CertificateDates) {
    int64_t ticks = 0;
    std::string error;
    ASSERT_TRUE(parseCertificateDate("Jan  2 03:04:05 2026 GMT", ticks, error));
    // Ticks are 100-nanosecond steps since 1970, so the 1767323045 seconds up to this date are
    // multiplied by 10,000,000.
    EXPECT_EQ(ticks, 1767323045LL * 10'000'000);
    ASSERT_TRUE(parseCertificateDate("Dec 31 23:59:59 9999 GMT", ticks, error));
    for (const char* bad : {"", "Foo  2 03:04:05 2026 GMT", "Jan  2 03:04:05 2026 UTC", "Jan 32 03:04:05 2026 GMT",
                            "Jan  2 03:04:05 2026 GMT trailing", "Jan  2 25:04:05 2026 GMT", "Jan  2 03:04 2026 GMT"}) {
        error.clear();
        EXPECT_FALSE(parseCertificateDate(bad, ticks, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
