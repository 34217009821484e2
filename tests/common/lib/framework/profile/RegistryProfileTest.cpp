// The registry profile on a fresh emulated registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/RegistryProfile.h"
#include "tests/support/platform/PlatformFixture.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;
using namespace platform;
using testsupport::seedBytes;
using testsupport::seedDword;
using testsupport::seedKey;
using testsupport::seedString;

class RegistryProfileTest : public testsupport::PlatformTest {};

// Lays the text out as the registry stores it: UTF-16 with the low byte first, then a two-byte
// terminator. For example, "%" becomes 25 00 00 00. It lets seedBytes store text under a type of
// the test's choice.
std::vector<uint8_t> wideBytes(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Runs f and gives the spec carried by the expected exception E. An exception of another type
// passes through and fails the test; when nothing is thrown, the returned text cannot match an
// expected path. E must be named by the caller, F is deduced.
template <typename E, typename F>
std::string specOf(F f) {
    try {
        f();
    } catch (const E& e) {
        return utf8(e.spec());
    }
    return "(no error)";
}

TEST_F(RegistryProfileTest, ReadsSetListEntries) {
    seedString(HKEY_LOCAL_MACHINE, "Software\\Policies\\Meridane\\PrefSets\\PrefSet1", "Type", "REGISTRY");
    SmartPtr<IProfileWriter> p = RegistryProfile::create(String(u"HKLM/Software/Policies/Meridane/PrefSets"));
    // The formatted spec is "PrefSet1/Type": what follows the last separator names the value, what
    // comes before it the key below the profile's root.
    EXPECT_EQ(utf8(p->get(String::formatted(u"%s%d/Type", u"PrefSet", 1))), "REGISTRY");
    // A trailing slash asks for the key itself, without one the spec asks for a value.
    EXPECT_TRUE(p->exists(String(u"PrefSet1/")));
    EXPECT_TRUE(p->exists(String(u"prefset1/type")));   // the registry ignores case
    EXPECT_FALSE(p->exists(String(u"PrefSet2/Type")));
}

// Only the upper-case prefix selects a hive. In lower case, hklm is an ordinary key name under the
// current user, which is also where a path without a hive prefix starts, so "hklm/Sub" finds
// "user" and "HKLM/Sub" finds "machine".
TEST_F(RegistryProfileTest, HiveNamesAreUpperCaseOnly) {
    seedString(HKEY_CURRENT_USER, "hklm\\Sub", "V", "user");
    seedString(HKEY_LOCAL_MACHINE, "Sub", "V", "machine");
    EXPECT_EQ(utf8(RegistryProfile::create(String(u"hklm/Sub"))->get(String(u"V"))), "user");
    EXPECT_EQ(utf8(RegistryProfile::create(String(u"HKLM/Sub"))->get(String(u"V"))), "machine");
    EXPECT_EQ(utf8(RegistryProfile::create(String(u"HKCU"))->get(String(u"hklm/Sub/V"))), "user");
    // An empty root also means the current user, and backslashes separate parts just as slashes
    // do.
    EXPECT_EQ(utf8(RegistryProfile::create(String())->get(String(u"hklm\\Sub\\V"))), "user");
}

TEST_F(RegistryProfileTest, ValueConversionForGetAndIteration) {
    setenv("PROFILE_TEST_DIR", "/opt/caf\xC3\xA9", 1);   // UTF-8, as the environment holds it
    const std::string key = "Software\\Conv";
    seedDword(HKEY_CURRENT_USER, key, "a_dword", 42);
    // The largest DWORD is read as a signed 32-bit number, so 4294967295 comes back as "-1".
    seedDword(HKEY_CURRENT_USER, key, "b_max", 4294967295U);
    seedString(HKEY_CURRENT_USER, key, "c_sz", "text \xC3\xA9");
    // Binary data is returned as Base64: 00 01 FF gives "AAH/", and the remaining 10 gives "EA==".
    seedBytes(HKEY_CURRENT_USER, key, "d_bin", {0x00, 0x01, 0xFF, 0x10});
    // Stored with the variable's name, but both get and the walk return the expanded text, with
    // the UTF-8 bytes of the variable correctly converted.
    seedBytes(HKEY_CURRENT_USER, key, "e_expand", wideBytes(u"%PROFILE_TEST_DIR%\\bin"), REG_EXPAND_SZ);
    seedBytes(HKEY_CURRENT_USER, key, "f_empty", {}, REG_SZ);
    // The default value has an empty name in the registry. Profiles address it as "@value" and
    // report it under that name when iterating.
    seedString(HKEY_CURRENT_USER, key, "", "default");
    struct Case {
        const char16_t* spec;
        const char* item;
        const char* value;
    } cases[] = {
        {u"a_dword", "a_dword", "42"},   {u"b_max", "b_max", "-1"},        {u"c_sz", "c_sz", "text \xC3\xA9"},
        {u"d_bin", "d_bin", "AAH/EA=="}, {u"e_expand", "e_expand", "/opt/caf\xC3\xA9\\bin"}, {u"f_empty", "f_empty", ""},
        {u"@value", "@value", "default"},
    };
    SmartPtr<IProfileWriter> p = RegistryProfile::create(String(u"HKCU/Software/Conv"));
    std::vector<Item> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(utf8(p->get(String(c.spec))), c.value) << c.item;
        // The expected walk is built from the same table, so get and iteration must convert alike.
        // The rows must also stand in the order of the walk, with the default value last.
        expected.push_back(Item{c.item, c.value, true});
    }
    EXPECT_EQ(walk(*p, String()), expected);
}

TEST_F(RegistryProfileTest, LongExpansionIsNotCut) {
    const std::string chunk(40000, 'x');
    setenv("PROFILE_TEST_LONG", chunk.c_str(), 1);
    // A short stored value that expands to 40000 + 40000 + 1 = 80001 characters, far more than its
    // stored size suggests and more than a 16-bit length can count.
    seedBytes(HKEY_CURRENT_USER, "Software\\Long", "v", wideBytes(u"%PROFILE_TEST_LONG%%PROFILE_TEST_LONG%."),
              REG_EXPAND_SZ);
    SmartPtr<IProfileWriter> p = RegistryProfile::create(String(u"Software/Long"));
    EXPECT_EQ(utf8(p->get(String(u"v"))), chunk + chunk + ".");
    // Iteration is checked separately from get, since each has to deliver the full expansion.
    const std::vector<Item> walked = walk(*p, String());
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].value, chunk + chunk + ".");
}

TEST_F(RegistryProfileTest, PutStoresText) {
    seedDword(HKEY_CURRENT_USER, "Software\\W", "n", 7);
    SmartPtr<IProfileWriter> p = RegistryProfile::createWritable(String(u"HKCU/Software/W"), false);
    // The value exists, so false is enough. The number stored before is replaced by text:
    // readString finds "8" where a DWORD was.
    p->put(String(u"n"), String(u"8"), false);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "Software\\W", "n"), "8");
    // The last argument decides whether missing keys may be created. With false, the absent key
    // new makes put fail; with true, the same put creates it.
    EXPECT_THROW(p->put(String(u"new/leaf"), String(u"v"), false), BadSpecException);
    p->put(String(u"new/leaf"), String(u"v"), true);
    p->put(String(u"new/@value"), String(u"d"), true);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "Software\\W\\new", "leaf"), "v");
    // Writing to "@value" sets the default value, which the registry shows under the empty name.
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "Software\\W\\new", ""), "d");
    p->putSubtree(String(u"t1/t2/"));
    EXPECT_TRUE(p->exists(String(u"t1/t2/")));
    // The trailing slash must suit the call: put needs a value name and refuses "dir/", putSubtree
    // needs a key and refuses "leaf".
    EXPECT_THROW(p->put(String(u"dir/"), String(u"v"), true), BadSpecException);
    EXPECT_THROW(p->putSubtree(String(u"leaf")), BadSpecException);
    EXPECT_NO_THROW(p->flush(true));
}

TEST_F(RegistryProfileTest, MissingKeys) {
    seedKey(HKEY_CURRENT_USER, "Software\\Base");
    SmartPtr<IProfileWriter> p = RegistryProfile::create(String(u"Software/Base"));
    // For a missing key, begin gives an empty walk while getSubtree throws, so callers cannot
    // treat the two as interchangeable.
    EXPECT_TRUE(p->begin(String(u"missing/")) == p->end());
    EXPECT_THROW(p->getSubtree(String(u"missing/")), BadSpecException);
    EXPECT_FALSE(p->exists(String(u"missing/")));
    EXPECT_FALSE(p->exists(String(u"missing/v")));
    // Errors carry the full path with the hive spelled out, although the profile was created from
    // "Software/Base" alone.
    EXPECT_EQ(specOf<BadSpecException>([&] { p->get(String(u"missing/v")); }), "HKCU/Software/Base/missing/v");
    EXPECT_EQ(specOf<BadSpecException>([&] { p->get(String(u"v")); }), "HKCU/Software/Base/v");
    EXPECT_THROW(p->get(String(u"dir/")), BadSpecException);
    EXPECT_THROW(p->begin(String(u"leaf")), BadSpecException);
    // The failing root is itself a key, so its reported spec ends in a slash.
    EXPECT_EQ(specOf<BadSpecException>([] { RegistryProfile::create(String(u"HKLM/Nowhere")); }), "HKLM/Nowhere/");
    EXPECT_THROW(RegistryProfile::createWritable(String(u"HKLM/Nowhere"), false), BadSpecException);
    // With true, the whole missing path is created, Nowhere as well as Made.
    EXPECT_NO_THROW(RegistryProfile::createWritable(String(u"HKLM/Nowhere/Made"), true));
    // The empty spec asks for the root key of the profile.
    EXPECT_TRUE(RegistryProfile::create(String(u"HKLM/Nowhere/Made"))->exists(String()));
}

// Rooted at a hive without a subkey, a profile cannot reach the hive's own key or its values:
// exists is false, the walk is empty, and get and put throw. Specs that lead through a subkey,
// such as Software/K/v, work as usual.
TEST_F(RegistryProfileTest, BareHiveIsOutOfReach) {
    seedString(HKEY_CURRENT_USER, "Software\\K", "v", "1");
    SmartPtr<IProfileWriter> p = RegistryProfile::createWritable(String(u"HKCU"), false);
    EXPECT_FALSE(p->exists(String()));
    EXPECT_TRUE(p->begin(String()) == p->end());
    EXPECT_THROW(p->get(String(u"v")), BadSpecException);
    EXPECT_THROW(p->put(String(u"v"), String(u"1"), true), BadSpecException);
    EXPECT_EQ(utf8(p->get(String(u"Software/K/v"))), "1");
    // Erasing the whole hive is refused.
    EXPECT_THROW(p->erase(String(), true), BadSpecException);
    // A lone slash names the root just as the empty spec does, so it must be refused too.
    EXPECT_THROW(p->erase(String(u"/"), true), BadSpecException);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "Software\\K", "v"), "1");
}

TEST_F(RegistryProfileTest, IterationOrderAndSharedNames) {
    const std::string key = "Software\\Walk";
    seedString(HKEY_CURRENT_USER, key, "Same", "value");
    seedKey(HKEY_CURRENT_USER, key + "\\Same");
    seedKey(HKEY_CURRENT_USER, key + "\\Beta");
    SmartPtr<IProfileWriter> p = RegistryProfile::create(String(u"Software/Walk"));
    // Subkeys come before values, and Beta comes before Same although it was created later. A key
    // and a value may share a name; the trailing slash tells them apart.
    EXPECT_EQ(walk(*p, String()), (std::vector<Item>{{"Beta/", "", false}, {"Same/", "", false}, {"Same", "value", true}}));
    EXPECT_EQ(items(p->getSubtree(String())), walk(*p, String()));
    EXPECT_EQ(utf8(p->get(String(u"Same"))), "value");
    EXPECT_TRUE(p->exists(String(u"Same/")));
    // The prefix is the spec as written.
    seedString(HKEY_CURRENT_USER, key + "\\Beta", "x", "1");
    EXPECT_EQ(walk(*p, String(u"Beta\\")), (std::vector<Item>{{"Beta\\x", "1", true}}));

    auto it = p->begin(String());
    auto copy = it;
    // A copy moves on its own. The two compare equal again once both have taken one step.
    ++copy;
    EXPECT_FALSE(it == copy);
    ++it;
    EXPECT_TRUE(it == copy);
    EXPECT_EQ(utf8(copy->key), "Same/");
}

TEST_F(RegistryProfileTest, EraseRules) {
    const std::string key = "Software\\E";
    seedString(HKEY_CURRENT_USER, key + "\\OnlyDefault", "", "d");
    seedString(HKEY_CURRENT_USER, key + "\\Tree\\Sub", "v", "1");
    seedString(HKEY_CURRENT_USER, key, "leaf", "1");
    seedKey(HKEY_CURRENT_USER, key + "\\Empty");
    SmartPtr<IProfileWriter> p = RegistryProfile::createWritable(String(u"HKCU/Software/E"), false);
    // A default value alone makes a key count as non-empty, so erasing it needs true.
    EXPECT_THROW(p->erase(String(u"OnlyDefault/"), false), NonEmptySubtreeException);
    p->erase(String(u"OnlyDefault/"), true);
    EXPECT_FALSE(p->exists(String(u"OnlyDefault/")));
    EXPECT_THROW(p->erase(String(u"Tree/"), false), NonEmptySubtreeException);
    p->erase(String(u"Tree/"), true);
    EXPECT_FALSE(p->exists(String(u"Tree/")));
    // A key with neither values nor subkeys can be erased without true.
    p->erase(String(u"Empty/"), false);
    p->erase(String(u"leaf"), false);
    EXPECT_FALSE(p->exists(String(u"leaf")));
    EXPECT_THROW(p->erase(String(u"leaf"), false), BadSpecException);
    // The true argument permits removing contents, it does not excuse a missing key: Gone/ throws
    // just as the missing leaf does.
    EXPECT_THROW(p->erase(String(u"Gone/"), true), BadSpecException);
}

// RegistryProfile::create returns the writer interface too, so writing calls compile and are
// refused only when they run. Each must leave the stored value as it was.
TEST_F(RegistryProfileTest, ReadOnlyProfileDoesNotWrite) {
    seedString(HKEY_CURRENT_USER, "Software\\RO\\Sub", "v", "1");
    SmartPtr<IProfileWriter> p = RegistryProfile::create(String(u"Software/RO"));
    EXPECT_THROW(p->put(String(u"Sub/v"), String(u"2"), false), BadPermissionsException);
    EXPECT_THROW(p->erase(String(u"Sub/v"), false), BadPermissionsException);
    EXPECT_THROW(p->erase(String(u"Sub/"), true), BadPermissionsException);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "Software\\RO\\Sub", "v"), "1");
}

TEST_F(RegistryProfileTest, AccessDenied) {
    seedString(HKEY_LOCAL_MACHINE, "Software\\Locked\\In", "v", "1");
    seedString(HKEY_LOCAL_MACHINE, "Software\\ReadOnly", "v", "1");
    // Denying a key also blocks the way to what lies beneath it, here Locked/In.
    testsupport::denyKey(HKEY_LOCAL_MACHINE, "Software\\Locked");
    testsupport::denyKey(HKEY_LOCAL_MACHINE, "Software\\ReadOnly", KeyDenial::write);
    SmartPtr<IProfileWriter> p = RegistryProfile::create(String(u"HKLM/Software"));
    EXPECT_EQ(specOf<BadPermissionsException>([&] { p->get(String(u"Locked/In/v")); }), "HKLM/Software/Locked/In/v");
    // Denied is not reported as absent: exists throws rather than answer false, and begin throws
    // rather than give the empty walk of a missing key.
    EXPECT_THROW(p->exists(String(u"Locked/In/v")), BadPermissionsException);
    EXPECT_THROW(p->begin(String(u"Locked/")), BadPermissionsException);
    EXPECT_THROW(RegistryProfile::create(String(u"HKLM/Software/Locked")), BadPermissionsException);
    // Lack of write access shows when the profile is created, not at the first put. The same key
    // can still be opened and read through create.
    EXPECT_THROW(RegistryProfile::createWritable(String(u"HKLM/Software/ReadOnly"), true), BadPermissionsException);
    EXPECT_EQ(utf8(RegistryProfile::create(String(u"HKLM/Software/ReadOnly"))->get(String(u"v"))), "1");
}

}  // namespace
