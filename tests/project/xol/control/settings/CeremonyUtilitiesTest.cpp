/*
 * Checks the small helpers around a signing ceremony: translating token error codes to bridge
 * results, writing prefixed log lines, taking the common name out of a distinguished name, and
 * reading the PEM signing switch. The log tests install a capture first and look at the level and
 * the finished text the host would receive. The switch tests run on an emulated registry.
 */
#include <gtest/gtest.h>

#include "project/xol/control/qivprotocol/ErrorCode.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/ResultCodes.h"
#include "tests/project/xol/control/settings/LogCapture.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace Korvath::SigCtrl;

namespace {

// Codes without an entry of their own give 41, as -1 and 22 do here. Some named codes, such as
// CANNOT_GENERATE_NONCE, give the same 41, so the result cannot be mapped back.
TEST(ToBridgeResultCode, MapsTheTableAndEverythingElseToUnknown) {
    using namespace Korvath::QivProtocol;
    struct Case {
        int code;
        int result;
    };
    for (const Case& c : {Case{TOKEN_OK, 0}, Case{INVALID_NONCE, 27}, Case{EXPIRED_NONCE, 28}, Case{INVALID_TOKEN, 21},
                          Case{UNSUPPORTED_LEDRANE, 29}, Case{TOKEN_NOT_SIGNED, 19}, Case{INVALID_TOKEN_SIGNATURE, 16},
                          Case{INVALID_TOKEN_SIGNATURE_CERTIFICATE, 17}, Case{TAMPERED_MESSAGE, 42},
                          Case{CANNOT_ENCRYPT_SIGNATURE, 41}, Case{CANNOT_GENERATE_NONCE, 41}, Case{-1, 41},
                          Case{22, 41}}) {
        EXPECT_EQ(toBridgeResultCode(c.code), c.result) << c.code;
    }
}

// Levels 0, 1 and 2 become the host's 1, 2 and 8; other numbers, negative ones included, become
// 16.
TEST(QivCoreLog, MapsLevelsTagsAndCutsLongLines) {
    settingstest::ScopedLogCapture log;
    struct Case {
        int level;
        int host;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 8}, Case{3, 16}, Case{-1, 16}, Case{8, 16}}) {
        // Emptied in each round, so that exactly one line per call can be asserted.
        settingstest::capturedLines().clear();
        qiv_core_log(c.level, "step %d of %s", 2, "three");
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], (std::pair<int, std::string>{c.host, "| QIV CORE | step 2 of three"})) << c.level;
    }
    settingstest::capturedLines().clear();
    const std::string longText(300, 'x');
    qiv_core_log(2, "%s", longText.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    // The limit applies to the message alone: 300 characters are cut to 255 and the prefix is put
    // in front in addition.
    EXPECT_EQ(log.lines()[0].second, "| QIV CORE | " + std::string(255, 'x'));

    settingstest::capturedLines().clear();
    qiv_core_log(0, "%s", "100% sure");   // the host gets the text as an argument, never as a format
    EXPECT_EQ(log.lines()[0].second, "| QIV CORE | 100% sure");

    // A format without conversions is cut at the same length, and "%%" is still a conversion.
    settingstest::capturedLines().clear();
    qiv_core_log(3, longText.c_str());
    qiv_core_log(3, "100%% sure");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].second, "| QIV CORE | " + std::string(255, 'x'));
    EXPECT_EQ(log.lines()[1].second, "| QIV CORE | 100% sure");
}

// The ceremony's own lines have no length limit, formatted or not.
TEST(QivCoreLog, HostLevelLinesAreWhole) {
    settingstest::ScopedLogCapture log;
    const std::string longText(1000, 'y');
    // Unlike qiv_core_log, coreLog passes the host level through unchanged, so 16 stays 16.
    coreLog(16, "%s|%d\n", longText.c_str(), 7);
    coreLog(1, "plain 100%% line\n");
    coreLog(2, "no conversion at all\n");
    // coreLogLine takes a finished text instead of a format.
    coreLogLine(8, longText.c_str());
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[0], (std::pair<int, std::string>{16, "| QIV CORE | " + longText + "|7\n"}));
    EXPECT_EQ(log.lines()[1], (std::pair<int, std::string>{1, "| QIV CORE | plain 100% line\n"}));
    EXPECT_EQ(log.lines()[2], (std::pair<int, std::string>{2, "| QIV CORE | no conversion at all\n"}));
    EXPECT_EQ(log.lines()[3], (std::pair<int, std::string>{8, "| QIV CORE | " + longText}));
}

// A match is an upper-case CN, optional blanks and "=", even inside a word as in "O=xCN=Embedded".
// Blanks before the value are dropped, those after it stay, and the value ends at the comma. An
// empty value is passed over, so "CN=, CN=Second" gives "Second".
TEST(ExtractCommonName, TakesTheFirstCnValue) {
    struct Case {
        const char* dn;
        const char* cn;
    };
    for (const Case& c : {Case{"O=Org, C=DE", ""}, Case{"CN=Alice, O=Org", "Alice"}, Case{"O=Org, CN =  Bob , C=DE", "Bob "},
                          Case{"CN=Last", "Last"}, Case{"cn=lower, CN=Upper", "Upper"}, Case{"O=xCN=Embedded,C=DE", "Embedded"},
                          Case{"CN=, CN=Second", "Second"}, Case{"CN\t= \tTabbed", "Tabbed"}, Case{"CN=   ", ""},
                          Case{"CN X=Y, CN=Z", "Z"}, Case{"OU=CN, CN=Real", "Real"}}) {
        EXPECT_EQ(extract_common_name(c.dn), c.cn) << c.dn;
    }
}

class PemFilesSwitch : public testsupport::PlatformTest {
protected:
    const std::string key_ = "SOFTWARE\\Meridane\\Meridane Halvern\\PemFilesSigning";
};

// The user's value decides as soon as it exists: "true" is not the text "1", so it turns the
// switch off although the machine's value is "1".
TEST_F(PemFilesSwitch, OnlyTheTextOneTurnsItOnCurrentUserFirst) {
    EXPECT_FALSE(is_pem_files_signing_enabled());
    testsupport::seedString(platform::HKEY_LOCAL_MACHINE, key_, "Enabled", "1");
    EXPECT_TRUE(is_pem_files_signing_enabled());
    testsupport::seedString(platform::HKEY_CURRENT_USER, key_, "Enabled", "true");
    EXPECT_FALSE(is_pem_files_signing_enabled());
    testsupport::seedString(platform::HKEY_CURRENT_USER, key_, "Enabled", "1");
    EXPECT_TRUE(is_pem_files_signing_enabled());
}

}  // namespace
