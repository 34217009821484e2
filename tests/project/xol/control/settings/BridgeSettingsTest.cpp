/*
 * Checks how the bridge turns registry values into its settings. Each test seeds an emulated
 * registry, calls Load_registries through the fixture and compares both the settings and the
 * captured log lines. For the log settings and the phrase the current user's value is preferred,
 * then the local machine's, then a built-in default; the edition instead follows from where one
 * value exists. Seeding and denying must come before load(), as the values are read during that
 * call.
 */
#include <gtest/gtest.h>

#include "project/xol/control/settings/BridgeSettings.h"
#include "tests/project/xol/control/settings/LogCapture.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using testsupport::seedString;

namespace {

const std::string kLogKey = "SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails";
const std::string kAuthKey = "SOFTWARE\\Meridane\\Meridane Halvern\\Authentication";

// The start values are ones that no default produces, so a field that Load_registries fails to
// write shows up. An unknown edition, for example, must come back as 0 and not stay -7.
struct Settings {
    int maxFiles = -7, maxFileSize = -7, certDetails = -7, logLevel = -7, edition = -7;
    std::u16string phrase = u"stale";
};

class LoadRegistries : public testsupport::PlatformTest {
protected:
    Settings load() {
        Settings s;
        Bridge::Load_registries(s.maxFiles, s.maxFileSize, s.certDetails, s.logLevel, s.edition, s.phrase);
        return s;
    }
    // Redirects the ceremony log for the length of one test and starts with no lines, so counts
    // refer to that test alone.
    settingstest::ScopedLogCapture log_;
};

TEST_F(LoadRegistries, DefaultsWhenNothingIsSet) {
    const Settings s = load();
    EXPECT_EQ(s.logLevel, 1);
    EXPECT_EQ(s.maxFiles, 20);
    EXPECT_EQ(s.maxFileSize, 1000);
    EXPECT_EQ(s.certDetails, 1);
    EXPECT_EQ(s.phrase, u"");
    EXPECT_EQ(s.edition, 0);
    EXPECT_TRUE(log_.lines().empty()) << "missing values are not reported";
}

// The override works per value, not per key: the user's key exists but has no Maxfilesize, so 2000
// still comes from the machine, while Maxfiles is 50 and not 10.
TEST_F(LoadRegistries, CurrentUserOverridesLocalMachine) {
    testsupport::loadRegText(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails]\n"
        "\"Maxfiles\"=\"10\"\n"
        "\"Maxfilesize\"=\"2000\"\n"
        "\"LogLevel\"=\"31\"\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails]\n"
        "\"Maxfiles\"=\"50\"\n"
        "\"Certdetails\"=\"0\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Meridane\\Meridane Halvern\\Certificate]\n"
        "\"phrase\"=\"machine\"\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Meridane\\Meridane Halvern\\Certificate]\n"
        "\"phrase\"=\"p\xC3\xA4ss \xE2\x82\xAC\"\n");
    const Settings s = load();
    EXPECT_EQ(s.maxFiles, 50);
    EXPECT_EQ(s.maxFileSize, 2000);
    EXPECT_EQ(s.logLevel, 31);
    EXPECT_EQ(s.certDetails, 0);
    // The phrase is seeded as UTF-8 bytes and has to arrive as UTF-16.
    EXPECT_EQ(s.phrase, u"p\u00E4ss \u20AC");
}

// A null line means that nothing may be logged; machineContent matters only when machine is true.
struct EditionCase {
    bool user;
    bool machine;
    const char* machineContent;
    int edition;
    const char* line;
};

class Edition : public LoadRegistries, public ::testing::WithParamInterface<EditionCase> {};

// A machine value gives 2 whether or not the user has one, a user value alone gives 1, and neither
// gives 0. The content "0" still counts as present.
TEST_P(Edition, FollowsWhereAuthenticateServerExists) {
    const EditionCase& c = GetParam();
    if (c.user) seedString(HKEY_CURRENT_USER, kAuthKey, "AuthenticateServer", "1");
    if (c.machine) seedString(HKEY_LOCAL_MACHINE, kAuthKey, "AuthenticateServer", c.machineContent);
    EXPECT_EQ(load().edition, c.edition);
    std::vector<std::pair<int, std::string>> expected;
    // The list stays empty for a null line, so the comparison below also catches an unexpected
    // message.
    if (c.line) expected.emplace_back(8, std::string("| QIV CORE | ") + c.line);
    EXPECT_EQ(log_.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Edition,
                         ::testing::Values(EditionCase{false, false, "", 0, nullptr},
                                           EditionCase{true, false, "", 1, "Standard Edition detected.\n"},
                                           EditionCase{false, true, "0", 2, "Enterprise Edition detected.\n"},
                                           EditionCase{true, true, "", 2, "Enterprise Edition detected.\n"}));

// Presence only: a value of another type, or an empty one, counts as present.
TEST_F(LoadRegistries, EditionIgnoresTheTypeOfAuthenticateServer) {
    testsupport::seedDword(HKEY_LOCAL_MACHINE, kAuthKey, "AuthenticateServer", 1);
    EXPECT_EQ(load().edition, 2);
}

TEST_F(LoadRegistries, EditionIsStandardForAnEmptyBinaryUserValueAlone) {
    testsupport::seedBytes(HKEY_CURRENT_USER, kAuthKey, "AuthenticateServer", {});
    EXPECT_EQ(load().edition, 1);
}

// The user value alone would give 1. A machine value that is denied is not treated as absent, so
// the edition stays 0.
TEST_F(LoadRegistries, EditionStaysUnknownWhenTheMachineValueCannotBeRead) {
    seedString(HKEY_CURRENT_USER, kAuthKey, "AuthenticateServer", "1");
    testsupport::seedKey(HKEY_LOCAL_MACHINE, kAuthKey);
    testsupport::denyKey(HKEY_LOCAL_MACHINE, kAuthKey);
    EXPECT_EQ(load().edition, 0);
}

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// digit, so "0x10" gives 0. Without any digit, or outside the int range, there is no result:
// 2147483647 passes and 2147483648 does not.
TEST_F(LoadRegistries, NumbersReadLikeStringToInt) {
    struct Case {
        const char* text;
        int expected;
    };
    for (const Case& c : {Case{"16 ", 16}, Case{"+16", 16}, Case{" \t16abc", 16}, Case{"-3", -3},
                          Case{"2147483647", 2147483647}, Case{"0x10", 0}}) {
        EXPECT_EQ(Bridge::parseSettingNumber(c.text), c.expected) << c.text;
    }
    for (const char* bad : {"abc", "", "   ", "+", "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_EQ(Bridge::parseSettingNumber(bad), std::nullopt) << bad;
}

// Trailing blanks do no harm, so "16 " is 16 and causes no line. The other two values give one
// line each at level 2, with Maxfiles reported first.
TEST_F(LoadRegistries, AValueThatIsNoNumberKeepsItsDefaultAndIsLogged) {
    seedString(HKEY_CURRENT_USER, kLogKey, "LogLevel", "16 ");
    seedString(HKEY_CURRENT_USER, kLogKey, "Maxfiles", "abc");
    seedString(HKEY_CURRENT_USER, kLogKey, "Maxfilesize", "99999999999");
    const Settings s = load();
    EXPECT_EQ(s.logLevel, 16);
    EXPECT_EQ(s.maxFiles, 20);
    EXPECT_EQ(s.maxFileSize, 1000);
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[0].first, 2);
    EXPECT_EQ(log_.lines()[0].second,
              "| QIV CORE | The registry value [Maxfiles] holds [abc], which is not a number; the default 20 is used.\n");
}

TEST_F(LoadRegistries, ReadFailuresOtherThanNotFoundAreLoggedAndTakeTheDefault) {
    seedString(HKEY_LOCAL_MACHINE, kLogKey, "Maxfiles", "7");
    testsupport::seedKey(HKEY_CURRENT_USER, kLogKey);
    testsupport::denyKey(HKEY_CURRENT_USER, kLogKey);
    // A denied user key does not end the search; the machine's 7 is still found.
    EXPECT_EQ(load().maxFiles, 7) << "the machine value is read after the user's failure";

    testsupport::denyKey(HKEY_LOCAL_MACHINE, kLogKey);
    // Drops whatever the first load logged, so that the count below belongs to the second load.
    settingstest::capturedLines().clear();
    const Settings s = load();
    EXPECT_EQ(s.maxFiles, 20);
    // Both hives are denied for all four settings, yet each setting gives one line and not one per
    // hive. LogLevel comes first because it is read first.
    ASSERT_EQ(log_.lines().size(), 4u) << "one line per log setting";
    EXPECT_EQ(log_.lines()[0],
              (std::pair<int, std::string>{1, "| QIV CORE | Failed to query registry value [LogLevel] of key "
                                              "[SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails]. HRESULT "
                                              "80070005. Unable to retrieve setting from registry.\n"}));
}

}  // namespace
