/*
 * Tests how the registry is stored: the text form, the files that hold it, and the parsed copies
 * kept between calls. The format tests build Key trees in memory and pass them through
 * serializeHive and parseHive. The file tests go through the Reg calls and damage or inspect the
 * file on disk. The last group rewrites a file as another process would and checks what the next
 * read returns. Kept parses and the settle time outlive a test, so that group resets what it uses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <fstream>
#include <optional>
#include <tuple>

#include "platform/base/Paths.h"
#include "platform/registry/HiveCache.h"
#include "platform/registry/HiveFormat.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryAdmin.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace platform::registry;
using namespace regtest;

namespace {

// Compares by index, so order counts too. The size checks must be fatal because the loops index b
// by the size of a; a fatal failure leaves only the current call, and the caller goes on with its
// next subkey.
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
    // Unpaired surrogates have no valid UTF-8 form, yet the same units must come back.
    odd.setValue(u"lone \xD800 surrogate", REG_EXPAND_SZ, sz(u"%TEMP%\\x\xDC00"));
    odd.setValue(u"unterminated", REG_SZ, utf16Bytes(u"16"));
    // Three bytes do not divide into 16-bit units, just as the two bytes of the short dword below
    // do not fill a REG_DWORD.
    odd.setValue(u"odd length", REG_SZ, {0x41, 0x00, 0x42});
    // The explicit length of 4 keeps the inner zeros, at which a plain literal would stop.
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
    const std::string h = "meridane-registry-hive 2\n";
    const std::string deep = [] {
        std::string line = "key";
        // Runs from 0 to kMaxKeyDepth inclusive, which makes one name more than the limit.
        for (size_t i = 0; i <= kMaxKeyDepth; ++i) line += " \"k\"";
        return line;
    }();
    // The end line gives the number of keys, then of values, so "end 1 1" closes one key with one
    // value. A row whose counts are right has to be refused for its own defect.
    const std::string rows[] = {
        "",                                                          // empty: not even a header
        "not a hive",
        h + "value \"x\" sz \"y\"\nend 0 1\n",                          // value before any key
        h + "key\nvalue \"x\" sz \"unterminated\nend 1 1\n",
        h + "key \"a\\\\b\"\nend 1 0\n",                               // backslash in a name
        h + "key \"" + std::string(256, 'n') + "\"\nend 1 0\n",          // name over 255 characters
        h + deep + "\nend 1 0\n",                                      // deeper than the registry allows
        h + "key\nvalue \"x\" dword dword:123\nend 1 1\n",
        h + "key\ndeny some\nend 1 0\n",
        h + "key\nvalue \"x\" sz \"y\"\n",                              // no end line
        h + "key\nvalue \"x\" sz \"y\"\nend 1 2\n",                    // counts that do not match
        h + "key\nend 1 0\nkey \"late\"\n",                             // lines after the end
        h + "key\nend 1 0 extra\n",
        "meridane-registry-hive 1\nkey\nvalue \"x\" sz \"y\"\n",      // the format before end lines
        h + "key\nvalue \"bad utf-8 \xC3\x28\" sz \"y\"\nend 1 1\n",
        h + "key\nvalue \"x\" sz \"\\u12\"\nend 1 1\n",                // cut escape
        h + "key\nvalue \"x\" binary hex:0\nend 1 1\n",
    };
    for (const auto& text : rows) EXPECT_FALSE(parseHive(text)) << text.substr(0, 200);
    // The control: a minimal valid hive under the same header is accepted, so the refusals above
    // do not come from h.
    EXPECT_TRUE(parseHive(h + "key\nvalue \"x\" sz \"y\"\nend 1 1\n"));
}

TEST(HiveFormat, AFileCutAtAnyLineIsRefused) {
    Key root;
    root.setValue(u"top", REG_SZ, sz(u"1"));
    Key& a = root.addSubkey(u"A");
    a.setValue(u"one", REG_DWORD, {1, 0, 0, 0});
    a.addSubkey(u"B").setValue(u"two", REG_SZ, sz(u"2"));
    root.addSubkey(u"C");
    const std::string text = serializeHive(root);
    ASSERT_TRUE(parseHive(text));
    // Starts with the header alone and keeps one more line each time. The text must end in a
    // newline: its position makes cut + 1 equal the size, which ends the loop before the whole
    // text is tried.
    for (size_t cut = text.find('\n'); cut + 1 < text.size(); cut = text.find('\n', cut + 1))
        EXPECT_FALSE(parseHive(text.substr(0, cut + 1))) << "cut after: " << text.substr(0, cut + 1);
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

TEST_F(HiveFile, AHiveCutShortIsCorruptAndTheNextWriteKeepsIt) {
    testsupport::seedString(HKEY_CURRENT_USER, "K", "first", "1");
    testsupport::seedString(HKEY_CURRENT_USER, "K", "second", "2");
    const std::string path = hiveFilePath(HKEY_CURRENT_USER);
    const std::string whole = readFile(path).value_or("");
    const size_t lastValue = whole.rfind("value ");
    ASSERT_NE(lastValue, std::string::npos) << whole;
    // Drops the last value line and all that follows, the end line included. What is left consists
    // of whole lines, so only the missing end gives the cut away.
    const std::string cut = whole.substr(0, lastValue);   // ends at a line boundary
    { std::ofstream(path, std::ios::trunc) << cut; }
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "K", "first"), std::nullopt);
    auto key = open(HKEY_CURRENT_USER, u"K", KEY_ALL_ACCESS);
    EXPECT_FALSE(key);
    HKEY raw = nullptr;
    // Creating is tried as well as opening, since a create that took the cut file for a shorter
    // but valid hive would write it back and lose the rest for good.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr),
              static_cast<LSTATUS>(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(readFile(path), cut);
}

TEST_F(HiveFile, AKeyDeeperThanTheReaderAcceptsIsNotCreated) {
    std::u16string path = u"k";
    // One k to start with and kMaxKeyDepth - 1 more make a path of exactly the permitted depth;
    // the extra k below goes one over. Storing that key would make parseHive refuse the whole
    // hive.
    for (size_t i = 1; i < kMaxKeyDepth; ++i) path += u"\\k";
    EXPECT_TRUE(create(HKEY_CURRENT_USER, path.c_str()));
    HKEY raw = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (path + u"\\k").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &raw, nullptr),
              static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
    EXPECT_TRUE(open(HKEY_CURRENT_USER, path.c_str())) << "the hive stays readable";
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

namespace {

// Another process's writes, each keeping the file's size so that only its identity and times tell.
enum class Writer { renameSameSize, inPlaceSameSize, inPlaceKeepingModificationTime };

void rewrite(const std::string& path, Writer how, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    if (how == Writer::renameSameSize) {
        ASSERT_TRUE(writeFileAtomic(path, bytes, 0600));
        return;
    }
    {
        // Opening with in as well as out does not truncate the file, and the inode stays the same.
        // The block closes the stream, and so flushes it, before the times are put back; a later
        // flush would set a new modification time.
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    if (how == Writer::inPlaceKeepingModificationTime) {
        // utimensat restores the modification time but cannot set the change time, which moves to
        // now and still tells that the file was touched.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

std::optional<std::string> readCached() { return testsupport::readString(HKEY_CURRENT_USER, "Software\\Cached", "v"); }

class HiveChangedByAnotherWriter : public ::testing::TestWithParam<std::tuple<Writer, long>> {
protected:
    // A parse kept by an earlier test could otherwise answer for this one's file.
    void SetUp() override { forgetParsedHives(); }
    void TearDown() override {
        setHiveSettleMillis(kDefaultSettleMillis);
        forgetParsedHives();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the kept parses are
    // dropped while the root still exists.
    testsupport::ScopedPlatformRoot root;
};

TEST_P(HiveChangedByAnotherWriter, IsSeenAtTheNextQuery) {
    const auto [how, settle] = GetParam();
    setHiveSettleMillis(settle);
    testsupport::seedString(HKEY_CURRENT_USER, "Software\\Cached", "v", "first");
    ASSERT_EQ(readCached(), "first");
    ASSERT_EQ(readCached(), "first");   // served again, from the kept parse where one is kept

    Key changed;
    // "secnd" has five letters like "first" and the tree is the same, so the file size does not
    // change; the size assertion below makes sure of it.
    changed.addSubkey(u"Software").addSubkey(u"Cached").setValue(u"v", REG_SZ, sz(u"secnd"));
    const std::string bytes = serializeHive(changed);
    const std::string path = hiveFile(Hive::currentUser);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(static_cast<size_t>(st.st_size), bytes.size());
    rewrite(path, how, bytes);

    EXPECT_EQ(readCached(), "secnd");
}

// With the settle window the just-written file is never kept; without it the kept parse must still be
// dropped when the file is replaced (its held inode cannot be reused) or written in place.
INSTANTIATE_TEST_SUITE_P(
    Writers, HiveChangedByAnotherWriter,
    ::testing::Values(std::tuple{Writer::renameSameSize, kDefaultSettleMillis},
                      std::tuple{Writer::inPlaceSameSize, kDefaultSettleMillis},
                      std::tuple{Writer::inPlaceKeepingModificationTime, kDefaultSettleMillis},
                      std::tuple{Writer::renameSameSize, 0L}));

// One request reads its settings from one state of the registry: a file replaced by another process is
// seen after the snapshot, a change this thread makes is seen at once.
TEST(HiveSnapshotTest, HoldsOtherWritersOffUntilItEnds) {
    testsupport::ScopedPlatformRoot root;
    forgetParsedHives();
    testsupport::seedString(HKEY_CURRENT_USER, "Software\\Cached", "v", "first");
    {
        // The inner block bounds the snapshot's life: it must end before a replacement by another
        // writer can be seen.
        const HiveSnapshot snapshot;
        ASSERT_EQ(readCached(), "first");
        Key changed;
        changed.addSubkey(u"Software").addSubkey(u"Cached").setValue(u"v", REG_SZ, sz(u"other"));
        rewrite(hiveFile(Hive::currentUser), Writer::renameSameSize, serializeHive(changed));
        EXPECT_EQ(readCached(), "first");

        testsupport::seedString(HKEY_CURRENT_USER, "Software\\Cached", "v", "own");
        EXPECT_EQ(readCached(), "own");
    }
    Key later;
    later.addSubkey(u"Software").addSubkey(u"Cached").setValue(u"v", REG_SZ, sz(u"later"));
    rewrite(hiveFile(Hive::currentUser), Writer::renameSameSize, serializeHive(later));
    EXPECT_EQ(readCached(), "later");
    // Drops the parse of a file whose root goes away with this test.
    forgetParsedHives();
}

}  // namespace
