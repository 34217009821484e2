/*
 * Checks how keys are found, created, opened and deleted, and which error each refusal gives,
 * since callers branch on those codes. Tests seed keys, act through the wide or narrow calls, and
 * often open a path again to see what is really there. Two kinds of limits are covered: the rights
 * a handle was opened with, and denial marks set on a key, which also hold for the keys below it.
 */
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryAdmin.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace regtest;

namespace {

class RegistryKeys : public testsupport::PlatformTest {};

// Callers take ERROR_FILE_NOT_FOUND to mean "absent", whichever level of the path is missing.
TEST_F(RegistryKeys, MissingKeyGivesFileNotFoundAtEveryLevel) {
    // Seeds the machine hive only, so the rows for the current user meet an empty hive.
    testsupport::seedKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Meridane");
    const struct {
        HKEY hive;
        std::string path;
    } rows[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Meridane\\Absent"},    // last component missing
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent\\Below"},       // its parent missing too
        {HKEY_LOCAL_MACHINE, "Absent\\Deeper\\Still\\Below"},  // nothing of it exists
        {HKEY_CURRENT_USER, "SOFTWARE"},                        // an empty hive
        {HKEY_CURRENT_USER, "SOFTWARE\\Meridane\\Below"},      // an empty hive, deeper
    };
    for (const auto& row : rows) {
        // Widening character by character is right only because the paths are plain ASCII.
        const std::u16string wide(row.path.begin(), row.path.end());
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(row.hive, wide.c_str(), 0, KEY_READ, &key),
                  static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
            << row.path;
        EXPECT_EQ(RegOpenKeyExA(row.hive, row.path.c_str(), 0, KEY_READ, &key),
                  static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
            << row.path;
        // Neither failed open may leave something in the handle that a caller could take for an
        // open key.
        EXPECT_EQ(key, nullptr) << row.path;
        EXPECT_EQ(RegDeleteKeyW(row.hive, wide.c_str()), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) << row.path;
        EXPECT_EQ(SHDeleteKeyA(row.hive, row.path.c_str()), ERROR_FILE_NOT_FOUND) << row.path;
    }
}

TEST_F(RegistryKeys, NamesMatchIgnoringCaseAndKeepTheirFirstSpelling) {
    DWORD disposition = 0;
    HKEY raw = nullptr;
    // Creates both levels in one call; the disposition tells whether the last one is new.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Meridane Halvern", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &raw, &disposition), 0);
    RegCloseKey(raw);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\MERIDANE HALVERN", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &raw, &disposition), 0);
    RegCloseKey(raw);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"software\\meridane halvern"));
    // Index 0 has the spelling of the first creation, and index 1 reports the end, so the
    // upper-case call made no second key.
    auto root = open(HKEY_CURRENT_USER, u"SOFTWARE");
    char16_t name[64];
    DWORD length = 64;
    ASSERT_EQ(RegEnumKeyExW(root.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name, length), u"Meridane Halvern");
    EXPECT_EQ(RegEnumKeyExW(root.get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
}

TEST_F(RegistryKeys, RelativeOpenAndEmptySubKeyReopenTheSameKey) {
    auto parent = create(HKEY_LOCAL_MACHINE, u"A\\B");
    ASSERT_TRUE(create(parent.get(), u"C"));
    // An empty path gives another handle to the same key, which opening C through it proves.
    auto again = open(parent.get(), u"");
    ASSERT_TRUE(again);
    EXPECT_TRUE(open(again.get(), u"C"));
    // One backslash at the end is accepted, while a leading or doubled one leaves an empty
    // component and is refused as a bad path.
    EXPECT_TRUE(open(HKEY_LOCAL_MACHINE, u"A\\B\\C\\"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\A", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\\\B", 0, KEY_READ, &key),
              static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
}

TEST_F(RegistryKeys, HivesAreSeparate) {
    testsupport::seedString(HKEY_CURRENT_USER, "K", "V", "user");
    EXPECT_FALSE(open(HKEY_LOCAL_MACHINE, u"K"));
    EXPECT_FALSE(open(HKEY_CLASSES_ROOT, u"K"));
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "K", "V"), "user");
}

TEST_F(RegistryKeys, ClosedOrUnknownHandlesAreRefused) {
    // The raw handle is released from its owner because the test closes it itself; otherwise it
    // would be closed twice.
    HKEY key = create(HKEY_CURRENT_USER, u"K").release();
    ASSERT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), 0);   // predefined keys stay usable
    EXPECT_TRUE(create(HKEY_LOCAL_MACHINE, u"Still"));
}

TEST_F(RegistryKeys, AHandleOfADeletedKeyReportsKeyDeleted) {
    auto key = create(HKEY_CURRENT_USER, u"Gone");
    // Deleted by path while the handle is still open. A later write through that handle must
    // report the deletion and not bring the key back.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"gone"), 0);
    EXPECT_EQ(setW(key.get(), u"V", REG_SZ, sz(u"x")), static_cast<LSTATUS>(ERROR_KEY_DELETED));
}

TEST_F(RegistryKeys, HandleRightsLimitWhatItMayDo) {
    testsupport::seedString(HKEY_CURRENT_USER, "K\\Sub", "V", "x");
    // The key itself is not restricted; the limit comes from the rights requested here.
    // KEY_QUERY_VALUE covers reading values, but not setting them, listing subkeys or creating
    // one.
    auto queryOnly = open(HKEY_CURRENT_USER, u"K", KEY_QUERY_VALUE);
    ASSERT_TRUE(queryOnly);
    EXPECT_EQ(setW(queryOnly.get(), u"V", REG_SZ, sz(u"y")), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    char16_t name[16];
    DWORD length = 16;
    EXPECT_EQ(RegEnumKeyExW(queryOnly.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExW(queryOnly.get(), u"New", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr),
              static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    // Opening an existing key below needs no right on the parent.
    EXPECT_EQ(RegCreateKeyExW(queryOnly.get(), u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr), 0);
    RegCloseKey(created);
}

// One row: the mark put on a key, the rights then asked for, and whether the open should succeed.
struct DenialCase {
    KeyDenial denial;
    REGSAM access;
    bool opens;
};

class RegistryDenial : public testsupport::PlatformTest, public ::testing::WithParamInterface<DenialCase> {};

// The mark is set on the outer key alone, yet the same result is expected for the inner one.
TEST_P(RegistryDenial, MarkAppliesToTheKeyAndBelow) {
    testsupport::seedString(HKEY_LOCAL_MACHINE, "Locked\\Inner", "V", "x");
    testsupport::denyKey(HKEY_LOCAL_MACHINE, "Locked", GetParam().denial);
    for (const char16_t* path : {u"Locked", u"Locked\\Inner"}) {
        HKEY key = nullptr;
        const LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, GetParam().access, &key);
        EXPECT_EQ(e, GetParam().opens ? 0 : static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
        // Only a successful open leaves a handle to close.
        if (key) RegCloseKey(key);
    }
    EXPECT_TRUE(open(HKEY_LOCAL_MACHINE, u"")) << "the hive itself stays open";
}

// With writing denied, asking for reading and writing together fails as a whole; the caller does
// not get a handle with fewer rights. The mark none must leave even full access open.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryDenial,
                         ::testing::Values(DenialCase{KeyDenial::all, KEY_QUERY_VALUE, false},
                                           DenialCase{KeyDenial::write, KEY_READ, true},
                                           DenialCase{KeyDenial::write, KEY_SET_VALUE, false},
                                           DenialCase{KeyDenial::write, KEY_READ | KEY_WRITE, false},
                                           DenialCase{KeyDenial::none, KEY_ALL_ACCESS, true}));

TEST_F(RegistryKeys, DeniedKeysCannotBeCreatedBelowOrDeleted) {
    testsupport::seedKey(HKEY_LOCAL_MACHINE, "Policy\\Inner");
    testsupport::denyKey(HKEY_LOCAL_MACHINE, "Policy\\Inner", KeyDenial::write);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Policy\\Inner\\New", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(open(HKEY_LOCAL_MACHINE, u"Policy\\Inner\\New"));
    // The mark sits one level below the key being deleted. The delete must find it before removing
    // anything, so that a refusal does not leave half a tree.
    EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Policy"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(open(HKEY_LOCAL_MACHINE, u"Policy\\Inner")) << "nothing of the tree is deleted";
}

TEST_F(RegistryKeys, DeleteKeyRefusesAKeyWithSubkeys) {
    testsupport::seedString(HKEY_CURRENT_USER, "Top\\Mid\\Leaf", "V", "x");
    // This call does not delete recursively: Mid is refused while Leaf exists and goes once Leaf
    // is gone. Values are no obstacle, as Leaf still holds one when it is deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Top\\Mid"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "TOP\\MID\\LEAF"), 0);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Top\\Mid"), 0);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Top\\Mid"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // An empty path would mean the hive itself, so it is refused as a wrong parameter.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"Top"));
}

TEST_F(RegistryKeys, RecursiveDeleteRemovesTheTreeAndRefusesAnEmptyPath) {
    testsupport::seedString(HKEY_CURRENT_USER, "Tree\\A\\B", "V", "x");
    testsupport::seedString(HKEY_CURRENT_USER, "Tree", "W", "y");
    testsupport::seedString(HKEY_CURRENT_USER, "Other", "V", "kept");
    // Through this handle an empty or null path would stand for Tree itself. Both must be refused
    // with the subkeys untouched, so that a caller with a blank path does not lose a whole tree.
    auto tree = open(HKEY_CURRENT_USER, u"Tree");
    EXPECT_EQ(SHDeleteKeyA(tree.get(), ""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SHDeleteKeyA(tree.get(), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"Tree\\A\\B"));

    EXPECT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "tree"), 0u);
    EXPECT_FALSE(open(HKEY_CURRENT_USER, u"Tree"));
    EXPECT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "Tree"), ERROR_FILE_NOT_FOUND);
    // The neighbouring key shows that the delete stayed within its own tree.
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "Other", "V"), "kept");
}

}  // namespace
