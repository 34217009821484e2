// The session record and the trusted-server match, where a table is cheaper than a ceremony.
#include <gtest/gtest.h>

#include <cstring>

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/ceremony/SessionNonce.h"
#include "project/xol/control/ceremony/TrustedServers.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/crypt/TestPki.h"

namespace {

using Korvath::SigCtrl::ceremonyServices;
using Meridane::Util::ByteBuffer;
using Meridane::Util::String;
namespace SC = Korvath::SigCtrl;

// Runs the nonce and trusted-server functions directly on literal inputs. The clock service is
// replaced by one that reads the fixture's `now`, so a test ages a record just by assigning that
// field. make_session_nonce yields a binary record and its text, and check_session_nonce later
// holds the two against each other and against the clock. The server match takes its list as an
// argument and needs no fixture.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        ceremonyServices().now = [this] { return now; };
    }
    // The replaced clock captures this fixture, so it must not stay installed after the test.
    void TearDown() override { SC::resetCeremonyServices(); }
    int64_t now = 1700000000;
    testsupport::crypt::ScopedPlatformRoot root_;
};

ByteBuffer fixedRandom(int n) {
    ByteBuffer b(n);
    for (int i = 0; i < n; ++i) b.begin()[i] = static_cast<uint8_t>(i + 1);
    return b;
}

TEST_F(Session, MadeRenewedAndChecked) {
    ByteBuffer record;
    String text;
    ASSERT_EQ(SC::make_session_nonce(fixedRandom, record, text), 0);
    // 16 nonce bytes followed by 8 bytes of time, the split the comparisons below rely on.
    ASSERT_EQ(record.size(), 24);
    EXPECT_EQ(SC::check_session_nonce(text, record), 0);
    // Renewal keeps the nonce and takes the new time.
    now += 5;
    // Renewal rewrites the record passed in, so a copy keeps the old one for comparison. With a
    // record present, an empty random source is accepted.
    ByteBuffer renewed = record;
    String renewedText;
    ASSERT_EQ(SC::make_session_nonce(SC::RandomSource(), renewed, renewedText), 0);
    EXPECT_EQ(std::memcmp(renewed.data(), record.data(), 16), 0);
    EXPECT_NE(std::memcmp(renewed.data() + 16, record.data() + 16, 8), 0);
    // No random source and no record; a short record; a failing source.
    ByteBuffer empty, shortRecord(8, Meridane::Util::ZeroFill{});
    EXPECT_EQ(SC::make_session_nonce(SC::RandomSource(), empty, text), 1);
    EXPECT_EQ(SC::make_session_nonce(fixedRandom, shortRecord, text), 1);
    EXPECT_EQ(SC::make_session_nonce([](int) { return ByteBuffer(); }, empty, text), 10);
    EXPECT_TRUE(empty.empty());
}

// Without a usable setting the limit is 30 seconds, inclusive: age 30 passes, 31 gives 2. " 45x"
// counts as 45, "abc" leaves 30, and the oversized number does not extend the limit. A record from
// the future (-1) is refused as well.
TEST_F(Session, AgeTable) {
    ByteBuffer record;
    String text;
    ASSERT_EQ(SC::make_session_nonce(fixedRandom, record, text), 0);
    const int64_t created = now;
    struct Row {
        int64_t age;
        const char* timeout;  // null: not set
        int expected;
    } rows[] = {{30, nullptr, 0}, {31, nullptr, 2}, {-1, nullptr, 2}, {45, " 45x", 0}, {46, " 45x", 2},
                {31, "abc", 2},   {30, "abc", 0},   {31, "99999999999", 2}};
    for (const auto& r : rows) {
        if (r.timeout)
            ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern",
                                                               "ClientSessionTimeout", r.timeout));
        else
            testsupport::ceremony::deleteProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern",
                                                      "ClientSessionTimeout");
        now = created + r.age;
        EXPECT_EQ(SC::check_session_nonce(text, record), r.expected) << r.age << " " << (r.timeout ? r.timeout : "-");
    }
    // The last row left the clock 31 seconds on; back at age 0, the failures below come from
    // content, not age.
    now = created;
    // One byte of the echoed text changed, a short text.
    ByteBuffer other = record;
    // Index 3 lies in the nonce part: 4 becomes 5.
    other.begin()[3] ^= 1;
    EXPECT_EQ(SC::check_session_nonce(Meridane::Util::base64_encode(other), record), 1);
    EXPECT_EQ(SC::check_session_nonce(String("AAAA"), record), 1);
    EXPECT_EQ(SC::check_session_nonce(text, ByteBuffer()), 1);
}

// The result is the index of the matching entry, or -1. A key match suffices whatever the issuer
// and serial, so "other"/"99" still finds entry 1. Texts compare exactly: "0a1b" is not "0A1B",
// nor ST= the same as S=. An all-empty query must not match entry 1 through its empty issuer and
// serial.
TEST(TrustedServers, MatchTable) {
    const std::vector<SC::TrustedServerEntry> list = {
        {"C=DE, O=Org, CN=CA", "0A1B", ""},
        {"", "", "KEYB64"},
        {"C=DE, S=Bavaria, CN=CA2", "01", ""},
    };
    struct Row {
        const char* issuer;
        const char* serial;
        const char* key;
        int expected;
    } rows[] = {
        {"C=DE, O=Org, CN=CA", "0A1B", "", 0},       {"C=DE, O=Org, CN=CA", "0a1b", "", -1},
        {"C=DE, O=Org, CN=CA", "0A1C", "", -1},      {"", "", "KEYB64", 1},
        {"other", "99", "KEYB64", 1},                {"C=DE, S=Bavaria, CN=CA2", "01", "", 2},
        {"C=DE, ST=Bavaria, CN=CA2", "01", "", -1},  {"", "", "", -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SC::find_trusted_entry(list, r.issuer, r.serial, r.key), r.expected) << r.issuer << " " << r.serial;
}

}  // namespace
