/*
 * Compares the reads that take a hive, a key path and a value name with the longer way of opening
 * the key and querying the value. throughHandle supplies the reference answer, and one table of
 * paths and names is run through it and through queryRegistryText, probeRegistryValue and
 * tryRegistryText. A second test covers a damaged hive file and names that are not valid UTF-8,
 * where the error text matters too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/base/CodePage.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryAdmin.h"
#include "platform/registry/RegistryValueRead.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace regtest;

namespace {

// What opening the key for reading and querying the value give, as a setting read reports it.
HRESULT throughHandle(HKEY hive, const std::string& keyPath, const std::string& name) {
    HKEY raw = nullptr;
    // The conversion result is dereferenced unchecked, so this helper may be given only valid
    // UTF-8; the test with broken names does not use it.
    const std::u16string path = *utf8ToWide(keyPath);
    if (LSTATUS e = RegOpenKeyExW(hive, path.c_str(), 0, KEY_QUERY_VALUE, &raw); e != 0)
        return hresultFromWin32(static_cast<DWORD>(e));
    // Ownership is taken after the open has succeeded, so the handle is closed on return whatever
    // the query gives.
    const UniqueKey key(raw);
    DWORD size = 0;
    // With no data buffer the query asks only for the size, which is enough to learn whether the
    // value can be read.
    return hresultFromWin32(static_cast<DWORD>(RegQueryValueExW(raw, utf8ToWide(name)->c_str(), nullptr, nullptr,
                                                                nullptr, &size)));
}

class RegistryValueRead : public testsupport::PlatformTest {};

// A setting read looks at the hive once, without a handle: its answer must be the one the two calls give.
TEST_F(RegistryValueRead, ASettingReadAnswersAsOpeningTheKeyAndQueryingTheValue) {
    testsupport::seedString(HKEY_CURRENT_USER, "Software\\Vendor\\Product", "Name", "value");
    testsupport::seedString(HKEY_CURRENT_USER, "Software\\Vendor\\Product", "", "default");
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the split, \x9F and the letter e would form one escape.
    testsupport::seedString(HKEY_CURRENT_USER, "Software\\Vendor\\Gr\xC3\xBC\xC3\x9F" "e", "Stra\xC3\x9F" "e", "b");
    testsupport::seedString(HKEY_CURRENT_USER, "Software\\Vendor\\ReadOnly", "Name", "kept");
    testsupport::denyKey(HKEY_CURRENT_USER, "Software\\Vendor\\ReadOnly", KeyDenial::write);
    testsupport::seedString(HKEY_CURRENT_USER, "Software\\Vendor\\Closed\\Below", "Name", "hidden");
    // The denial comes after the seeding below this key, and it is set on the parent, so the cases
    // for Closed\Below show that it reaches the subkeys.
    testsupport::denyKey(HKEY_CURRENT_USER, "Software\\Vendor\\Closed", KeyDenial::all);
    struct Case {
        const char* keyPath;
        const char* name;
        HRESULT expected;
        // Null where the read must fail and leave the caller's string alone.
        const char* value;
    };
    const HRESULT notFound = hresultFromWin32(ERROR_FILE_NOT_FOUND);
    const HRESULT badPath = hresultFromWin32(ERROR_BAD_PATHNAME);
    const HRESULT denied = hresultFromWin32(ERROR_ACCESS_DENIED);
    // Names match without regard to case, beyond ASCII too: C3 9C (Ü) finds C3 BC (ü). One
    // trailing backslash is accepted, while a leading one, a doubled one or two at the end make a
    // bad path, and that wins over a missing key. In the last row Name exists as a value of
    // Product but not as a key, so the path is not found.
    const Case cases[] = {
        {"Software\\Vendor\\Product", "Name", S_OK, "value"},
        {"SOFTWARE\\vendor\\PRODUCT", "nAME", S_OK, "value"},
        {"Software\\Vendor\\Product\\", "Name", S_OK, "value"},
        {"Software\\Vendor\\Product", "", S_OK, "default"},
        {"Software\\Vendor\\GR\xC3\x9C\xC3\x9F" "E", "STRA\xC3\x9F" "E", S_OK, "b"},
        {"Software\\Vendor\\ReadOnly", "Name", S_OK, "kept"},
        {"Software\\Vendor\\Product", "Absent", notFound, nullptr},
        {"Software\\Absent\\Product", "Name", notFound, nullptr},
        {"Software\\Absent\\\\Product", "Name", badPath, nullptr},
        {"\\Software\\Vendor\\Product", "Name", badPath, nullptr},
        {"Software\\Vendor\\Product\\\\", "Name", badPath, nullptr},
        {"Software\\Vendor\\Closed\\Below", "Name", denied, nullptr},
        {"Software\\Vendor\\Closed\\Absent", "Name", notFound, nullptr},   // missing wins over denied
        {"Software\\Vendor\\Product\\Name", "Name", notFound, nullptr},
    };
    for (const Case& c : cases) {
        // The reference is asserted first, so a wrong row in the table stops the test before the
        // direct reads are judged by it.
        ASSERT_EQ(throughHandle(HKEY_CURRENT_USER, c.keyPath, c.name), c.expected) << c.keyPath << " " << c.name;
        std::string value = "unset", error;
        EXPECT_EQ(queryRegistryText(HKEY_CURRENT_USER, c.keyPath, c.name, value, error), c.expected)
            << c.keyPath << " " << c.name;
        // "unset" must survive a failed read; a successful one replaces it.
        EXPECT_EQ(value, c.value ? c.value : "unset") << c.keyPath << " " << c.name;
        EXPECT_EQ(probeRegistryValue(HKEY_CURRENT_USER, c.keyPath, c.name, error), c.expected)
            << c.keyPath << " " << c.name;
        std::string quiet = "unset";
        EXPECT_EQ(tryRegistryText(HKEY_CURRENT_USER, c.keyPath, c.name, quiet), c.expected)
            << c.keyPath << " " << c.name;
        EXPECT_EQ(quiet, value) << c.keyPath << " " << c.name;
    }
}

TEST_F(RegistryValueRead, ACorruptHiveFailsTheReadWithItsTextAndAnInvalidNameIsInvalidData) {
    // The seeding gives the hive a valid value first; the next statement then replaces the whole
    // file with a line that cannot be read as a hive.
    testsupport::seedString(HKEY_LOCAL_MACHINE, "K", "V", "x");
    { std::ofstream(hiveFilePath(HKEY_LOCAL_MACHINE), std::ios::trunc) << "garbage\n"; }
    std::string value = "unset", error;
    const HRESULT corrupt = hresultFromWin32(ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(queryRegistryText(HKEY_LOCAL_MACHINE, "K", "V", value, error), corrupt);
    // The message names the value and the key as the caller passed them, followed by the HRESULT
    // in hex.
    EXPECT_EQ(error, "Failed to query registry value [V] of key [K]. HRESULT " + hresultHex(corrupt) + ".");
    EXPECT_EQ(tryRegistryText(HKEY_LOCAL_MACHINE, "K", "V", value), corrupt);
    EXPECT_EQ(value, "unset");

    const HRESULT invalid = hresultFromWin32(ERROR_INVALID_DATA);
    // This uses the other hive, which is still intact, so the result comes from the name alone. FF
    // cannot occur in UTF-8, and the C3 further down is a lead byte with nothing after it.
    EXPECT_EQ(queryRegistryText(HKEY_CURRENT_USER, "K\xFF", "V", value, error), invalid);
    EXPECT_EQ(error, "Failed to query registry value [V] of key [K\xFF]. HRESULT " + hresultHex(invalid) + ".");
    EXPECT_EQ(probeRegistryValue(HKEY_CURRENT_USER, "K", "V\xC3", error), invalid);
}

}  // namespace
