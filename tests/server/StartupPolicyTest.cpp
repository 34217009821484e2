// The start-up checks as main applies them: signed remote-desktop setting, "UserSwitchDetection", the
// console session, the PEM-files switch, the instance rule, and the server's own registry reader.
#include "server/core/StartupPolicy.h"

#include <gtest/gtest.h>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/RegistrySettings.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace Server;

namespace {

// Answers with whatever session the test sets, an empty optional meaning none is active, and
// counts the queries so that a test can tell a skipped check from a passed one.
class FixedSessions : public platform::ISessionQuery {
public:
    std::optional<platform::ActiveSession> session;
    // Mutable because the overridden activeSession() is const and still has to count.
    mutable int asked = 0;
    std::optional<platform::ActiveSession> activeSession() const override {
        ++asked;
        return session;
    }
};

// Fixture that feeds the policy from plain fields and collects log lines. The fields are read when
// the policy runs, so a test may change them up to that call.
class Policy : public testsupport::PlatformTest {
protected:
    FixedSessions sessions;
    std::string signedValue;
    // Zero means the signed setting was decoded. Starting at 1 makes it unavailable unless a test
    // says otherwise.
    int signedResult = 1;
    std::vector<std::string> lines;

    void SetUp() override {
        // The line is copied into a string because a string_view does not own its text.
        logWriter().setOutput([this](std::string_view l) { lines.emplace_back(l); });
        setLogMask(31);
    }
    // The output callback captures this fixture, so it has to be removed before the fixture is
    // destroyed.
    void TearDown() override {
        logWriter().setOutput({});
        setLogMask(kLogError);
    }
    // The result points into the fixture, through the captured this and the address of sessions,
    // so it must not outlive the test.
    SessionInputs inputs() {
        SessionInputs in;
        // The value is filled only on success, and the name check fails the test if the policy
        // asks for any other setting.
        in.decodeSetting = [this](const std::string& name, std::string& value) {
            EXPECT_EQ(name, "QIV_ALLOW_REMOTE_DESKTOP");
            value = signedResult == 0 ? signedValue : "";
            return signedResult;
        };
        in.sessions = &sessions;
        in.processUser = "Alice@host";
        return in;
    }
    void userSwitch(const std::string& v) {
        testsupport::seedString(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Meridane\\Meridane Halvern",
                                "UserSwitchDetection", v);
    }
    // Searches for a part of a line, so whatever the logger puts around the message does not
    // matter.
    bool logged(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// One row of the decision table. sessionsAsked is false where the answer must be reached before
// the session is looked up.
struct PolicyCase {
    const char* name;
    int signedResult;
    const char* signedValue;
    const char* userSwitch;   // nullptr: absent
    std::optional<platform::ActiveSession> session;
    SessionDecision expected;
    bool sessionsAsked;
};

class PolicyTable : public Policy, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTable, DecidesAsMainDoes) {
    const PolicyCase& c = GetParam();
    signedResult = c.signedResult;
    signedValue = c.signedValue;
    // A null entry leaves the registry value unwritten, which is a different case from an empty
    // string.
    if (c.userSwitch) userSwitch(c.userSwitch);
    sessions.session = c.session;
    EXPECT_EQ(checkSessionPolicy(inputs()), c.expected);
    EXPECT_EQ(sessions.asked > 0, c.sessionsAsked);
}

using platform::ActiveSession;
using platform::SessionProtocol;
// The rows show the order of the checks. A decoded setting of "TRUE" or "1" runs at once, and
// "Legacy" also runs without a lookup. Otherwise the active session must be on the console and
// belong to the process user, ignoring case: "alice@HOST" matches "Alice@host". The Remote row has
// the right user and is still refused for its protocol.
INSTANTIATE_TEST_SUITE_P(
    Table, PolicyTable,
    ::testing::Values(
        PolicyCase{"SameUserOnTheConsole", 1, "", nullptr, ActiveSession{"alice@HOST", SessionProtocol::Console},
                   SessionDecision::Run, true},
        PolicyCase{"OtherUser", 1, "", nullptr, ActiveSession{"bob@host", SessionProtocol::Console},
                   SessionDecision::NotConsoleUser, true},
        PolicyCase{"Remote", 1, "", "Latest", ActiveSession{"alice@host", SessionProtocol::Remote},
                   SessionDecision::NotConsoleUser, true},
        PolicyCase{"NoActiveSession", 1, "", nullptr, std::nullopt, SessionDecision::NotConsoleUser, true},
        PolicyCase{"LegacySkipsTheCheck", 1, "", "Legacy", std::nullopt, SessionDecision::Run, false},
        PolicyCase{"SignedTrueAllowsRemote", 0, "TRUE", nullptr, ActiveSession{"alice@host", SessionProtocol::Remote},
                   SessionDecision::Run, false},
        PolicyCase{"SignedOne", 0, "1", nullptr, std::nullopt, SessionDecision::Run, false},
        PolicyCase{"SignedOtherValue", 0, "yes", nullptr, std::nullopt, SessionDecision::NotConsoleUser, true},
        PolicyCase{"InvalidSettingCountsAsAbsent", 5, "true", nullptr, std::nullopt, SessionDecision::NotConsoleUser,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Both refusals give the same decision in the table, so only the log tells a remote session from a
// missing one.
TEST_F(Policy, RefusalsAreLogged) {
    sessions.session = ActiveSession{"alice@host", SessionProtocol::Remote};
    isOnConsoleSession(inputs());
    EXPECT_TRUE(logged("QIV is not allowed to run under Remote Desktop Connection."));
    sessions.session.reset();
    isOnConsoleSession(inputs());
    EXPECT_TRUE(logged("Cannot find an active WTS session."));
}

TEST_F(Policy, PemFilesSwitchReadsTheUserFirst) {
    const std::string key = "SOFTWARE\\Meridane\\Meridane Halvern\\PemFilesSigning";
    EXPECT_FALSE(pemFilesSigningEnabled());
    EXPECT_FALSE(logged("Failed"));   // absent is silent
    testsupport::seedString(platform::HKEY_LOCAL_MACHINE, key, "Enabled", "1");
    EXPECT_TRUE(pemFilesSigningEnabled());
    // The user's "0" wins over the machine's "1", so the machine value is no more than a default.
    testsupport::seedString(platform::HKEY_CURRENT_USER, key, "Enabled", "0");
    EXPECT_FALSE(pemFilesSigningEnabled());
    // A value of another type is a read failure worth a line, and counts as off.
    testsupport::seedDword(platform::HKEY_CURRENT_USER, key, "Enabled", 1);
    // The machine value changes type too; left as the string "1", it could turn the switch on if
    // the reader fell back to it.
    testsupport::seedDword(platform::HKEY_LOCAL_MACHINE, key, "Enabled", 1);
    EXPECT_FALSE(pemFilesSigningEnabled());
    EXPECT_TRUE(logged("Failed to query registry value [Enabled]"));
}

TEST_F(Policy, TheServersReaderGivesTheNotFoundText) {
    // Only the parent key exists, so the PemFilesSigning key below it is what cannot be found.
    testsupport::seedKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\Meridane\\Meridane Halvern");
    std::string value = "kept", error;
    auto hr = readRegistrySetting(RegistryHive::CurrentUser, "Meridane Halvern\\PemFilesSigning", "Enabled", value,
                                  error);
    // HRESULT is signed and failures are negative, hence the cast before comparing. The low 16
    // bits hold the Win32 code, 2, for file not found.
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070002u);
    // A failed read leaves the caller's value untouched, so a default set beforehand survives.
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(error,
              "Failed to query registry value [Enabled] of key [SOFTWARE\\Meridane\\Meridane "
              "Halvern\\PemFilesSigning]. HRESULT 80070002. Unable to retrieve setting from registry.");
    // Text without a terminating zero is read to the end of its data.
    testsupport::seedBytes(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Meridane\\Meridane Halvern", "UserSwitchDetection",
                           {'L', 0, 'e', 0, 'g', 0, 'a', 0, 'c', 0, 'y', 0}, platform::REG_SZ);
    // The twelve bytes are six UTF-16 units. Dropping the last unit as a supposed terminator would
    // give "Legac", and the policy would not see the legacy mode.
    EXPECT_EQ(userSwitchDetection(), "Legacy");
}

// Either sign is enough to refuse: a scan of 2 does so even with the lock held, and a lock not
// obtained does so even when the scan gives 0.
TEST(InstancePolicy, TheLockAndTheScanBothDecide) {
    EXPECT_EQ(decideInstance(true, 0), InstanceDecision::Run);
    EXPECT_EQ(decideInstance(true, 1), InstanceDecision::Run);    // only other users or machines
    EXPECT_EQ(decideInstance(true, -1), InstanceDecision::Run);   // an unreadable list lets it start
    EXPECT_EQ(decideInstance(true, 2), InstanceDecision::AnotherInstance);
    EXPECT_EQ(decideInstance(false, 0), InstanceDecision::AnotherInstance);
    EXPECT_EQ(instanceLockPath("/r"), "/r/session/meridane-qiv.lock");
}

}  // namespace
