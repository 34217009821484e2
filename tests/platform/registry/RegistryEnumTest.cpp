/*
 * Checks listing the contents of a key by index, in wide and narrow form, and the summary of
 * counts and longest lengths. The tests share one key with four subkeys and three values that
 * SetUp builds, and the indexes and sizes they expect follow from it. A change to those names or
 * data changes the expected numbers too.
 */
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace regtest;

namespace {

class RegistryEnum : public testsupport::PlatformTest {
protected:
    // The subkeys are created out of order and in mixed case, so sorting shows up as different
    // from creation order. The values are not in alphabetical order either, which shows that they
    // are not sorted.
    void SetUp() override {
        key_ = create(HKEY_LOCAL_MACHINE, u"Servers");
        for (const char16_t* sub : {u"zeta", u"Alpha", u"\u00C9clair", u"beta"}) ASSERT_TRUE(create(key_.get(), sub));
        ASSERT_EQ(setW(key_.get(), u"Type", REG_SZ, sz(u"ISN")), 0);
        ASSERT_EQ(setW(key_.get(), u"Issuer", REG_SZ, sz(u"CN=Longer issuer")), 0);
        ASSERT_EQ(setW(key_.get(), u"Count", REG_DWORD, {7, 0, 0, 0}), 0);
    }
    UniqueKey key_;
};

TEST_F(RegistryEnum, SubkeysComeInCaseInsensitiveOrderValuesInTheOrderFirstSet) {
    std::vector<std::u16string> subkeys;
    char16_t name[64];
    for (DWORD i = 0;; ++i) {
        // Goes in as the buffer size and comes back as the name length, so it must be reset before
        // each call.
        DWORD length = 64;
        const LSTATUS e = RegEnumKeyExW(key_.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(e, 0);
        subkeys.emplace_back(name, length);
    }
    // É sorts after the ASCII letters, as its code does.
    EXPECT_EQ(subkeys, (std::vector<std::u16string>{u"Alpha", u"beta", u"zeta", u"\u00C9clair"}));

    std::vector<std::string> values;
    char narrow[64];
    for (DWORD i = 0;; ++i) {
        DWORD length = 64;
        const LSTATUS e = RegEnumValueA(key_.get(), i, narrow, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(e, 0);
        values.emplace_back(narrow, length);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"Type", "Issuer", "Count"}));
}

TEST_F(RegistryEnum, NarrowNamesAreAnsi) {
    char name[16];
    DWORD length = sizeof name;
    // Index 3 is the accented name, last in the sorted order. Its first letter comes back as the
    // single byte C9, where UTF-8 would need two.
    ASSERT_EQ(RegEnumKeyExA(key_.get(), 3, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(name, length), "\xC9" "clair");
}

TEST_F(RegistryEnum, ShortBuffersGiveMoreData) {
    char16_t name[8];
    DWORD length = 5;   // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(key_.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    length = 6;
    EXPECT_EQ(RegEnumKeyExW(key_.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    // The terminator needs room in the buffer but is not counted in the length returned.
    EXPECT_EQ(length, 5u);

    char valueName[16];
    BYTE data[4];
    DWORD nameLength = sizeof valueName, size = sizeof data, type = 0;
    // Index 1 is Issuer. Its name fits, so the four-byte data buffer alone causes the error, and
    // the size needed is still reported: 16 characters and a terminator.
    EXPECT_EQ(RegEnumValueA(key_.get(), 1, valueName, &nameLength, nullptr, &type, data, &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 17u) << "the narrow size of \"CN=Longer issuer\"";
}

TEST_F(RegistryEnum, QueryInfoReportsCountsAndLongestNamesAndData) {
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr), 0);
    EXPECT_EQ(subKeys, 4u);
    // Lengths count characters, not bytes: the accented name has 6, as has Issuer below. Data is
    // counted in bytes, so the longest text takes 17 units of two bytes, 34.
    EXPECT_EQ(maxSub, 6u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 6u);
    EXPECT_EQ(maxData, 34u);
    DWORD narrowMaxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &narrowMaxData, nullptr, nullptr), 0);
    EXPECT_GE(narrowMaxData, 17u) << "large enough for any value's narrow data";

    auto empty = create(HKEY_LOCAL_MACHINE, u"Servers\\beta");
    ASSERT_EQ(RegQueryInfoKeyA(empty.get(), nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr), 0);
    // The variables still hold the numbers from the first call, so a zero sum shows that the call
    // overwrote them.
    EXPECT_EQ(subKeys + maxSub + values + maxName + maxData, 0u);
}

}  // namespace
