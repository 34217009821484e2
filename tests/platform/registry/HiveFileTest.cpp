#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/base/Paths.h"
#include "platform/registry/HiveFormat.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryAdmin.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace platform::registry;
using namespace regtest;

namespace {

void expectSameTree(const Key& a, const Key& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.denial, b.denial);
    ASSERT_EQ(a.values.size(), b.values.size());
    for (size_t i = 0; i < a.values.size(); ++i) {
        EXPECT_EQ(a.values[i].name, b.values[i].name);
        EXPECT_EQ(a.values[i].type, b.values[i].type);
        EXPECT_EQ(a.values[i].data, b.values[i].data);
    }
    ASSERT_EQ(a.subkeys.size(), b.subkeys.size());
    for (size_t i = 0; i < a.subkeys.size(); ++i) expectSameTree(*a.subkeys[i], *b.subkeys[i]);
}

TEST(HiveFormat, EveryNameAndEveryDataSurvivesARoundTrip) {
    Key root;
    root.setValue(u"", REG_SZ, sz(u"default"));
    Key& odd = root.addSubkey(u"Quote\" ] [x] \u00E9 \U0001F600");
    odd.denial = Denial::write;
    odd.setValue(u"back\\slash \"quoted\"", REG_SZ, sz(u"line1\nline2\t\u0001 \\ \""));
    odd.setValue(u"lone \xD800 surrogate", REG_EXPAND_SZ, sz(u"%TEMP%\\x\xDC00"));
    odd.setValue(u"unterminated", REG_SZ, utf16Bytes(u"16"));
    odd.setValue(u"odd length", REG_SZ, {0x41, 0x00, 0x42});
    odd.setValue(u"multi", REG_MULTI_SZ, sz(std::u16string(u"a\0b\0", 4)));
    odd.setValue(u"dword", REG_DWORD, {1, 2, 3, 4});
    odd.setValue(u"short dword", REG_DWORD, {1, 2});
    odd.setValue(u"custom type", 0x12345, {9});
    odd.setValue(u"empty", REG_BINARY, {});
    odd.addSubkey(u"Child").denial = Denial::all;
    root.addSubkey(u"Empty");

    const std::string text = serializeHive(root);
    const auto parsed = parseHive(text);
    ASSERT_TRUE(parsed) << text;
    expectSameTree(root, *parsed);
    EXPECT_EQ(serializeHive(*parsed), text);
}

TEST(HiveFormat, RefusesWhatItDidNotWrite) {
    for (const char* text : {"not a hive", "meridane-registry-hive 1\nvalue \"x\" sz \"y\"\n",
                             "meridane-registry-hive 1\nkey\nvalue \"x\" sz \"unterminated\n",
                             "meridane-registry-hive 1\nkey \"a\\\\b\"\n",
                             "meridane-registry-hive 1\nkey\nvalue \"x\" dword dword:123\n",
                             "meridane-registry-hive 1\nkey\ndeny some\n"}) {
        EXPECT_FALSE(parseHive(text)) << text;
    }
    EXPECT_TRUE(parseHive(""));
}

class HiveFile : public testsupport::PlatformTest {};

TEST_F(HiveFile, ACorruptHiveFailsEveryCallAndIsNeverOverwritten) {
    testsupport::seedString(HKEY_LOCAL_MACHINE, "K", "V", "x");
    const std::string path = hiveFilePath(HKEY_LOCAL_MACHINE);
    { std::ofstream(path, std::ios::trunc) << "garbage\n"; }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &key),
              static_cast<LSTATUS>(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              static_cast<LSTATUS>(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(setW(HKEY_LOCAL_MACHINE, u"V", REG_SZ, sz(u"y")), static_cast<LSTATUS>(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(readFile(path), "garbage\n");
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "K", "V"), std::nullopt) << "other hives unaffected";
    testsupport::seedString(HKEY_CURRENT_USER, "K", "V", "fine");
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "K", "V"), "fine");
}

TEST_F(HiveFile, HivesArePrivateFilesUnderThePlatformRoot) {
    testsupport::seedString(HKEY_CURRENT_USER, "K", "V", "x");
    EXPECT_EQ(registryDirectory(), platformRoot_.path() + "/registry");
    struct stat st {};
    ASSERT_EQ(stat(hiveFilePath(HKEY_CURRENT_USER).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(registryDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
