/*
 * Exercises values through the wide and the narrow registry calls on one key and checks that both
 * show the same stored data. Text is converted between UTF-16 and Windows-1252, so its size
 * depends on the view, while other types pass through byte for byte. The fixture opens the key in
 * SetUp, and queryW and queryA read a value in two steps, first its size and then its data. The
 * remaining tests cover buffer sizes, naming, rewriting and deletion.
 */
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace regtest;

namespace {

class RegistryValues : public testsupport::PlatformTest {
protected:
    void SetUp() override { key_ = create(HKEY_CURRENT_USER, u"SOFTWARE\\Meridane"); }
    // The first call, without a buffer, yields the size and the type, and the second fills a
    // buffer of just that size. A failing call is recorded as a test failure, but the helper still
    // returns.
    std::vector<uint8_t> queryW(const char16_t* name, DWORD* type = nullptr) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key_.get(), name, nullptr, type, nullptr, &size), 0);
        std::vector<uint8_t> data(size);
        EXPECT_EQ(RegQueryValueExW(key_.get(), name, nullptr, nullptr, data.data(), &size), 0);
        return data;
    }
    // Same two steps through the narrow call, so text sizes here count Windows-1252 bytes.
    std::vector<uint8_t> queryA(const char* name, DWORD* type = nullptr) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key_.get(), name, nullptr, type, nullptr, &size), 0);
        std::vector<uint8_t> data(size);
        EXPECT_EQ(RegQueryValueExA(key_.get(), name, nullptr, nullptr, data.data(), &size), 0);
        return data;
    }
    UniqueKey key_;
};

// Taking a string_view with an explicit length keeps embedded and trailing zero bytes in the
// expected data.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(RegistryValues, OneTextServesBothViewsWithTheSizesOfEach) {
    // "Grüße Ω": ü and ß have Windows-1252 bytes, Ω has none.
    ASSERT_EQ(setW(key_.get(), u"Greeting", REG_SZ, sz(u"Gr\u00FC\u00DFe \u03A9")), 0);
    DWORD type = 0;
    // Seven characters and the terminator make 8 units, 16 bytes wide but 8 narrow; the Ω arrives
    // as a question mark in the narrow view.
    EXPECT_EQ(queryW(u"Greeting", &type).size(), 16u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(queryA("Greeting"), bytes(std::string_view("Gr\xFC\xDF" "e ?\0", 8)));

    const std::string ansi("Caf\xE9", 5);   // with its terminator
    ASSERT_EQ(RegSetValueExA(key_.get(), "Narrow", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(ansi.data()),
                             5), 0);
    // The byte E9 written through the narrow call must read back as U+00E9 with a wide terminator:
    // 5 bytes in, 10 out.
    EXPECT_EQ(queryW(u"Narrow", &type), sz(u"Caf\u00E9"));
    EXPECT_EQ(type, REG_EXPAND_SZ);
}

TEST_F(RegistryValues, NonTextDataIsTheSameInBothViews) {
    testsupport::seedDword(HKEY_CURRENT_USER, "SOFTWARE\\Meridane", "Level", 0x01020304);
    // A zero byte, a byte above 7F and an odd length would each show up if the data were treated
    // as text.
    const std::vector<uint8_t> blob{0, 0xFF, 0x10};
    testsupport::seedBytes(HKEY_CURRENT_USER, "SOFTWARE\\Meridane", "Blob", blob);
    DWORD type = 0;
    // The number is stored low byte first, so 0x01020304 reads as 4, 3, 2, 1.
    EXPECT_EQ(queryA("Level", &type), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(queryW(u"Blob", &type), blob);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(queryA("Blob"), blob);
}

TEST_F(RegistryValues, SizeQueriesAndShortBuffers) {
    ASSERT_EQ(setW(key_.get(), u"Text", REG_SZ, sz(u"abcdef")), 0);   // 14 bytes wide, 7 narrow
    struct Case {
        bool narrow;
        DWORD capacity;
        LSTATUS expected;
        // The size written back is what the value needs, whether the call fails or the buffer is
        // larger: capacity 13 and capacity 100 both report 14.
        DWORD reported;
    };
    // The rows sit on either side of the exact fit. A capacity of 0 with a real buffer is a buffer
    // that is too short, not a size query.
    const Case cases[] = {
        {false, 13, static_cast<LSTATUS>(ERROR_MORE_DATA), 14}, {false, 14, 0, 14}, {false, 100, 0, 14},
        {true, 6, static_cast<LSTATUS>(ERROR_MORE_DATA), 7},    {true, 7, 0, 7},    {true, 0, static_cast<LSTATUS>(ERROR_MORE_DATA), 7},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(100, 0xAA);
        DWORD size = c.capacity;
        // The value was stored as "Text"; both calls look it up in another case.
        const LSTATUS e = c.narrow ? RegQueryValueExA(key_.get(), "text", nullptr, nullptr, buffer.data(), &size)
                                   : RegQueryValueExW(key_.get(), u"TEXT", nullptr, nullptr, buffer.data(), &size);
        EXPECT_EQ(e, c.expected) << c.narrow << " " << c.capacity;
        EXPECT_EQ(size, c.reported) << c.narrow << " " << c.capacity;
    }
    BYTE data[4];
    // A buffer without a size is refused, since the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueExW(key_.get(), u"Text", nullptr, nullptr, data, nullptr),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key_.get(), u"Text", nullptr, &type, nullptr, nullptr), 0) << "existence check";
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key_.get(), u"Missing", nullptr, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryValues, ValueAndSubkeyMayShareANameAndTheDefaultValueHasNone) {
    // The returned handle is closed at the end of this statement, but the subkey itself stays and
    // is opened again below.
    ASSERT_TRUE(create(key_.get(), u"Shared"));
    ASSERT_EQ(setW(key_.get(), u"Shared", REG_SZ, sz(u"value")), 0);
    // A null name addresses the default value, and so does an empty one: it is written with null
    // here and read back both ways.
    ASSERT_EQ(setW(key_.get(), nullptr, REG_SZ, sz(u"default")), 0);
    EXPECT_EQ(queryW(u"Shared"), sz(u"value"));
    EXPECT_TRUE(open(key_.get(), u"Shared"));
    EXPECT_EQ(queryW(u""), sz(u"default"));
    EXPECT_EQ(queryA(nullptr), bytes(std::string_view("default\0", 8)));
}

TEST_F(RegistryValues, RewritingKeepsTheFirstSpellingAndTheDataAsGiven) {
    ASSERT_EQ(setW(key_.get(), u"LogLevel", REG_SZ, sz(u"1")), 0);
    // Four bytes with no terminator; they must come back unchanged, with none added.
    const std::vector<uint8_t> unterminated = utf16Bytes(u"16");
    ASSERT_EQ(setW(key_.get(), u"LOGLEVEL", REG_SZ, unterminated), 0);
    EXPECT_EQ(queryW(u"loglevel"), unterminated);
    char16_t name[32];
    // Goes in as the room in characters and comes back as the length without the terminator, 8 for
    // "LogLevel".
    DWORD length = 32;
    ASSERT_EQ(RegEnumValueW(key_.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name, length), u"LogLevel");
}

TEST_F(RegistryValues, DeleteValue) {
    ASSERT_EQ(setW(key_.get(), u"Gone", REG_SZ, sz(u"x")), 0);
    EXPECT_EQ(RegDeleteValueA(key_.get(), "GONE"), 0);
    // The narrow call already removed the value under another spelling, so a second delete reports
    // it missing rather than succeeding.
    EXPECT_EQ(RegDeleteValueW(key_.get(), u"Gone"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key_.get(), u"Gone", nullptr, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
