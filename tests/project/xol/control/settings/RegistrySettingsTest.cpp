/*
 * Checks the registry layer under the settings: reading a value from one hive or from several in
 * order, writing the PEM file settings, listing subkeys, and deciding which failures are logged.
 * Tests seed or deny keys in an emulated registry and compare result code, value and error text
 * together. A hive is given as 0 for the current user and 1 for the local machine. Reads inside a
 * RegistryReadScope are remembered, so there the order of reads and changes matters. The UTF-8
 * conversion and the issuer name rewriting are tested without a registry.
 */
#include <gtest/gtest.h>

#include "project/xol/control/settings/BridgeStaticTables.h"
#include "project/xol/control/settings/RegistryAccess.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/Utf8Conversion.h"
#include "tests/project/xol/control/settings/LogCapture.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace Bridge;
using testsupport::seedString;

namespace {

// The upper half 0x8007 marks an HRESULT made from a Win32 error; the lower half is the error
// itself, 2 for not found and 5 for access denied.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kDenied = static_cast<HRESULT>(0x80070005u);
const std::string kProductKey = "SOFTWARE\\Meridane\\Meridane Halvern";

class RegistrySettings : public testsupport::PlatformTest {
protected:
    settingstest::ScopedLogCapture log_;
};

// A missing value, a missing key and a missing parent key must not be told apart: all give the
// same code.
TEST_F(RegistrySettings, MissingValueKeyOrPathGiveNotFoundCodesAndTheirText) {
    seedString(HKEY_CURRENT_USER, kProductKey, "Other", "x");
    struct Case {
        const char* subkey;
        const char* value;
        HRESULT expected;
    };
    const Case cases[] = {
        {"Meridane Halvern", "Enabled", kNotFound},
        {"Meridane Halvern\\PemFilesSigning", "Enabled", kNotFound},
        {"Meridane Halvern\\Absent\\PemFilesSigning", "Enabled", kNotFound},   // a parent missing as well
    };
    for (const auto& c : cases) {
        // A failed read may not touch the value, so callers can put their default in before the
        // call.
        std::string value = "default", error;
        EXPECT_EQ(readRegistrySetting(0, c.subkey, c.value, value, error), c.expected) << c.subkey;
        EXPECT_EQ(value, "default");
        EXPECT_EQ(error, std::string("Failed to query registry value [Enabled] of key [SOFTWARE\\Meridane\\") +
                             c.subkey + "]. HRESULT " + hresultHex(c.expected) +
                             ". Unable to retrieve setting from registry.");
    }
    std::string value, error;
    readRegistrySetting(0, "Meridane Halvern\\PemFilesSigning", "Enabled", value, error);
    EXPECT_EQ(error, "Failed to query registry value [Enabled] of key [SOFTWARE\\Meridane\\Meridane "
                     "Halvern\\PemFilesSigning]. HRESULT 80070002. Unable to retrieve setting from registry.");
}

// The first hive in the order that has the value wins. With {1, 0}, "Both" gives "machine", while
// "UserOnly" falls through to hive 0 and gives "user".
TEST_F(RegistrySettings, HiveOrderDecidesWhichValueWins) {
    seedString(HKEY_CURRENT_USER, kProductKey, "Both", "user");
    seedString(HKEY_LOCAL_MACHINE, kProductKey, "Both", "machine");
    seedString(HKEY_CURRENT_USER, kProductKey, "UserOnly", "user");
    seedString(HKEY_LOCAL_MACHINE, kProductKey, "MachineOnly", "machine");
    struct Case {
        std::vector<int> order;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {{0, 1}, "Both", "user"},          {{1, 0}, "Both", "machine"},      {{1}, "Both", "machine"},
        {{1, 0}, "UserOnly", "user"},      {{0, 1}, "MachineOnly", "machine"}, {{1}, "UserOnly", "default"},
        {{}, "Both", "default"},
    };
    for (const auto& c : cases) {
        // The error starts out stale to show that a successful read clears it, also when an
        // earlier hive in the order had failed.
        std::string value = "default", error = "stale";
        const HRESULT hr = readRegistrySettingInOrder(c.order, "Meridane Halvern", c.name, value, error);
        EXPECT_EQ(value, c.expected) << c.name << " " << c.order.size();
        // The result is not compared for the default cases, because it differs: {1} with
        // "UserOnly" fails, while an empty order reads nothing and counts as success.
        if (std::string(c.expected) != "default") {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(error, "");
        }
    }
    std::string value, error;
    EXPECT_EQ(readRegistrySettingInOrder(localMachineFirst, "Meridane Halvern", "UserOnly", value, error), S_OK);
    EXPECT_EQ(value, "user");
    EXPECT_EQ(readRegistrySettingInOrder({}, "Meridane Halvern", "Absent", value, error), S_OK) << "nothing read";
}

// The value is absent for the user and denied for the machine, so turning the order around changes
// which failure comes last and is returned.
TEST_F(RegistrySettings, WhenEveryHiveFailsTheLastFailureIsReturned) {
    testsupport::seedKey(HKEY_LOCAL_MACHINE, kProductKey);
    testsupport::denyKey(HKEY_LOCAL_MACHINE, kProductKey);
    std::string value = "default", error;
    EXPECT_EQ(readRegistrySettingInOrder(currentUserFirst, "Meridane Halvern", "V", value, error), kDenied);
    EXPECT_NE(error.find("HRESULT 80070005."), std::string::npos) << error;
    EXPECT_EQ(readRegistrySettingInOrder(localMachineFirst, "Meridane Halvern", "V", value, error), kNotFound);
    EXPECT_EQ(error, "Failed to query registry value [V] of key [SOFTWARE\\Meridane\\Meridane Halvern]. HRESULT "
                     "80070002. Unable to retrieve setting from registry.");
    EXPECT_EQ(value, "default");
}

TEST_F(RegistrySettings, TextValuesAreReadWhateverTheirLengthAndOtherTypesAreRefused) {
    // An empty text is read with success but leaves the caller's default in place, unlike a
    // missing value, which returns a failure.
    testsupport::seedBytes(HKEY_LOCAL_MACHINE, kProductKey, "Empty", {}, REG_SZ);
    // Four bytes, the UTF-16 characters '1' and '6' without a terminator. The reader has to go by
    // the stored length and not look for a NUL.
    testsupport::seedBytes(HKEY_LOCAL_MACHINE, kProductKey, "Unterminated", {'1', 0, '6', 0}, REG_SZ);
    testsupport::seedBytes(HKEY_LOCAL_MACHINE, kProductKey, "Expand", {'9', 0, 0, 0}, REG_EXPAND_SZ);
    testsupport::seedBytes(HKEY_LOCAL_MACHINE, kProductKey, "Dword", {'7', 0, 0, 0}, REG_DWORD);
    testsupport::seedBytes(HKEY_LOCAL_MACHINE, kProductKey, "Multi", {'a', 0, 0, 0, 'b', 0, 0, 0}, REG_MULTI_SZ);
    // The literal is split after \x9F because the following "e" is a hex digit and would otherwise
    // become part of the escape.
    seedString(HKEY_LOCAL_MACHINE, kProductKey, "Unicode", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    struct Case {
        const char* name;
        HRESULT result;
        const char* expected;
    };
    // Types other than REG_SZ and REG_EXPAND_SZ are refused with this code, even REG_MULTI_SZ,
    // although it holds text.
    const HRESULT invalidData = hresultFromWin32(ERROR_INVALID_DATA);
    for (const Case& c : {Case{"Empty", S_OK, "default"}, Case{"Unterminated", S_OK, "16"}, Case{"Expand", S_OK, "9"},
                          Case{"Dword", invalidData, "default"}, Case{"Multi", invalidData, "default"},
                          Case{"Unicode", S_OK, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"}}) {
        std::string value = "default", error;
        EXPECT_EQ(readRegistrySetting(1, "Meridane Halvern", c.name, value, error), c.result) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
}

TEST_F(RegistrySettings, PemFilesSettingIsWrittenForTheCurrentUser) {
    std::string error;
    // Neither the product key nor its subkey has been seeded, so the write also has to create
    // them.
    ASSERT_EQ(writePemFilesSetting("DefaultCertificate", "/home/u/cert \xC3\xA9.pem", error), S_OK);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, kProductKey + "\\PemFilesSigning", "DefaultCertificate"),
              "/home/u/cert \xC3\xA9.pem");
    EXPECT_EQ(testsupport::readString(HKEY_LOCAL_MACHINE, kProductKey + "\\PemFilesSigning", "DefaultCertificate"),
              std::nullopt);

    // Writing is denied on the parent key, and the write to the PemFilesSigning key below it fails
    // as well. The error text names the value and the content that could not be stored.
    testsupport::denyKey(HKEY_CURRENT_USER, kProductKey, KeyDenial::write);
    EXPECT_EQ(writePemFilesSetting("DefaultKey", "k.pem", error), kDenied);
    EXPECT_EQ(error, "Failed to set registry value [DefaultKey] under key [SOFTWARE\\Meridane\\Meridane "
                     "Halvern\\PemFilesSigning] to [k.pem]. HRESULT 80070005. Unable to store setting in registry.");
}

TEST_F(RegistrySettings, TrustedServerKeysAreListedPerHive) {
    const std::string servers = kProductKey + "\\Authentication\\TrustedServers";
    std::vector<std::string> names;
    std::string error;
    // A key that does not exist is a failure, whereas an existing key without subkeys, seeded
    // next, succeeds with an empty list.
    EXPECT_EQ(enumerateTrustedServerKeys(1, names, error), kNotFound);
    EXPECT_EQ(error, "Failed to enumerate registry key [HKLM\\SOFTWARE\\Meridane\\Meridane "
                     "Halvern\\Authentication\\TrustedServers]. HRESULT 80070002. Unable to enumerate registry key.");

    testsupport::seedKey(HKEY_LOCAL_MACHINE, servers);
    error.clear();
    EXPECT_EQ(enumerateTrustedServerKeys(1, names, error), S_OK);
    EXPECT_TRUE(names.empty());

    for (const char* s : {"Server2", "server1", "A much longer server name"}) testsupport::seedKey(HKEY_LOCAL_MACHINE, servers + "\\" + s);
    testsupport::seedKey(HKEY_CURRENT_USER, servers + "\\UserServer");
    EXPECT_EQ(enumerateTrustedServerKeys(1, names, error), S_OK);
    // The names come back in an order that ignores case, not in the order of creation. A plain
    // byte comparison would put "Server2" before "server1".
    EXPECT_EQ(names, (std::vector<std::string>{"A much longer server name", "server1", "Server2"}));
    // Emptied so that the user's list is compared without the machine's names.
    names.clear();
    EXPECT_EQ(enumerateTrustedServerKeys(0, names, error), S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"UserServer"});

    // A hive other than the two known ones is shown as "Invalid Key". The general function's text
    // also lacks the closing sentence that enumerateTrustedServerKeys adds.
    EXPECT_EQ(enumerateSubkeys(HKEY_CLASSES_ROOT, "Nothing", names, error), kNotFound);
    EXPECT_EQ(error, "Failed to enumerate registry key [Invalid Key\\Nothing]. HRESULT 80070002.");
}

// Only the exact sequence comma, blank, "ST=" is replaced. "ST=B" at the start and ",ST=B" without
// the blank stay as they are, and several matches are all replaced.
TEST(NormalizeIssuerName, ReplacesEveryCommaStateComponent) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"CN=A, ST=B, C=C", "CN=A, S=B, C=C"}, Case{"ST=B, CN=A", "ST=B, CN=A"},
                          Case{"CN=A, ST=B, O=X, ST=Y", "CN=A, S=B, O=X, S=Y"}, Case{"CN=A,ST=B", "CN=A,ST=B"},
                          Case{"", ""}, Case{", ST=, ST=", ", S=, S="}}) {
        std::string issuer = c.in;
        // The string is edited in place and returned by reference, so the caller's own string
        // changes.
        EXPECT_EQ(&normalizeIssuerName(issuer), &issuer);
        EXPECT_EQ(issuer, c.out) << c.in;
    }
}

TEST_F(RegistrySettings, OnlyFailuresOtherThanNotFoundAreLogged) {
    struct Case {
        uint32_t hr;
        bool silent;
    };
    // The whole code decides, not just its lower half: 0x80070002 is silent, but adding 0x10000
    // gives 0x80080002, which is logged, and so is a bare 2.
    for (const Case& c : {Case{0x80070002u, true}, Case{0x80070003u, true}, Case{0xA0010002u, true},
                          Case{0x80070005u, false}, Case{0x80070002u + 0x10000u, false}, Case{2u, false}}) {
        EXPECT_EQ(isSilentRegistryError(static_cast<HRESULT>(c.hr)), c.silent) << std::hex << c.hr;
    }
    logRegistryFailure(kNotFound, "missing");
    logRegistryFailure(kDenied, "denied text");
    ASSERT_EQ(log_.lines().size(), 1u);
    // Only the denied read leaves a line, at level 1 and with a line break added.
    EXPECT_EQ(log_.lines()[0], (std::pair<int, std::string>{1, "| QIV CORE | denied text\n"}));
}

// Within a scope a setting is read once: a change after the first read is seen only after the scope, and
// a read that failed gives its result and text again while the caller's default stays.
TEST_F(RegistrySettings, AReadScopeAnswersEachSettingAsItsFirstReadDid) {
    // The value is reset before each read, so "default" afterwards means that the read wrote
    // nothing.
    const auto read = [](int hive, const char* name, std::string& value) {
        std::string error;
        value = "default";
        const HRESULT hr = readRegistrySetting(hive, "Meridane Halvern", name, value, error);
        return std::make_pair(hr, error);
    };
    seedString(HKEY_LOCAL_MACHINE, kProductKey, "Timeout", "45");
    std::string value;
    {
        const RegistryReadScope scope;
        EXPECT_EQ(read(1, "Timeout", value).first, S_OK);
        EXPECT_EQ(value, "45");
        // Keeps the code and the error text of the first failed read, to be compared with the
        // repeated read after the value has been created.
        const auto missing = read(1, "Absent", value);
        // Both changes go straight into the registry, past the writing function, so the open scope
        // does not learn of them.
        seedString(HKEY_LOCAL_MACHINE, kProductKey, "Timeout", "60");
        seedString(HKEY_LOCAL_MACHINE, kProductKey, "Absent", "now here");
        {
            const RegistryReadScope inner;   // shares the outer scope's reads
            EXPECT_EQ(read(1, "Timeout", value).first, S_OK);
            EXPECT_EQ(value, "45");
        }
        // The end of the inner scope must not drop the outer scope's memory, so this read still
        // fails although the value now exists.
        EXPECT_EQ(read(1, "Absent", value), missing);
        EXPECT_EQ(missing.first, kNotFound);
        EXPECT_EQ(value, "default");
        EXPECT_EQ(read(0, "Timeout", value).first, kNotFound);   // the other hive is another setting

        // A write within the scope is read back.
        std::string key = "default", error;
        // This failure is remembered by the scope. The write below has to replace or drop it,
        // otherwise the next read would report not found again.
        EXPECT_EQ(readRegistrySetting(0, kPemFilesSigningSubkey, "DefaultKey", key, error), kNotFound);
        EXPECT_EQ(writePemFilesSetting("DefaultKey", "key.pem", error), S_OK);
        EXPECT_EQ(readRegistrySetting(0, kPemFilesSigningSubkey, "DefaultKey", key, error), S_OK);
        EXPECT_EQ(key, "key.pem");
    }
    // With the outermost scope gone, reads reach the registry again and see the changes made in
    // the meantime.
    EXPECT_EQ(read(1, "Timeout", value).first, S_OK);
    EXPECT_EQ(value, "60");
    EXPECT_EQ(read(1, "Absent", value).first, S_OK);
    EXPECT_EQ(value, "now here");
}

// A prefix that could still have become a character gives one replacement, so E2 82 gives one. C0
// can never start a character and ED may not be followed by A0, so there each byte is replaced
// singly, giving two and three.
TEST(Utf8Conversion, InvalidInputBecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xE2\x82", u"\uFFFD"},                 // cut short: one replacement for the whole prefix
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(wide_to_utf8(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(wide_to_utf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
