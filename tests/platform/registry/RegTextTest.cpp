/*
 * Feeds registry text to the parser and the importer and reads the outcome back through the
 * Win32-style registry calls. One test imports a text covering many forms of key and value lines
 * and compares type and bytes. The others check exact error messages, that a faulty text leaves no
 * operations and no key behind, and that very long, deep or broken input ends in a result or an
 * error.
 */
#include <gtest/gtest.h>

#include "platform/registry/RegText.h"
#include "platform/registry/Registry.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace regtest;

namespace {

class RegText : public testsupport::PlatformTest {
protected:
    // Asks for the size with no buffer first, then reads into a vector of that size. A key that
    // does not open or a value that cannot be read gives the single byte EE, so absent differs
    // from empty. The type comes from the first call and may be null.
    std::vector<uint8_t> query(HKEY hive, const char16_t* path, const char16_t* name, DWORD* type) {
        auto key = open(hive, path);
        DWORD size = 0;
        if (!key || RegQueryValueExW(key.get(), name, nullptr, type, nullptr, &size) != 0) return {0xEE};
        std::vector<uint8_t> data(size);
        RegQueryValueExW(key.get(), name, nullptr, nullptr, data.data(), &size);
        return data;
    }
};

TEST_F(RegText, AppliesKeysValuesAndDeletions) {
    testsupport::seedString(HKEY_CURRENT_USER, "SOFTWARE\\Old\\Deep", "V", "x");
    testsupport::seedString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Meridane\\Meridane Halvern", "Stale", "x");
    // Two layers of escaping meet here: the Path line reaches the parser as C:\\Data\\\"q\" and is
    // stored as C:\Data\"q". The Blob line ends in a backslash, so its last byte stands on the
    // next line.
    testsupport::loadRegText(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; the product key\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Meridane\\Meridane Halvern]\r\n"
        "\"ClientSessionTimeout\"=\"30\"\r\n"
        "\"Path\"=\"C:\\\\Data\\\\\\\"q\\\"\"\r\n"
        "@=\"Gr\xC3\xBC\xC3\x9F" "e\"\r\n"
        "\"Level\"=dword:00000010\r\n"
        "\"Blob\"=hex:01,ff,\\\r\n"
        "  10\r\n"
        "\"Expand\"=hex(2):25,00,54,00,00,00\r\n"
        "\"Stale\"=-\r\n"
        "[-HKCU\\SOFTWARE\\Old]\r\n"
        "[hkcu\\Empty]\r\n");
    DWORD type = 0;
    const char16_t* product = u"SOFTWARE\\Meridane\\Meridane Halvern";
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, product, u"ClientSessionTimeout", &type), sz(u"30"));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, product, u"Path", &type), sz(u"C:\\Data\\\"q\""));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, product, nullptr, &type), sz(u"Gr\u00FC\u00DFe"));
    // The digits are hexadecimal, so 00000010 is 16, stored low byte first.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, product, u"Level", &type), (std::vector<uint8_t>{0x10, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, product, u"Blob", &type), (std::vector<uint8_t>{1, 0xFF, 0x10}));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, product, u"Expand", &type), sz(u"%T"));
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, product, u"Stale", &type), std::vector<uint8_t>{0xEE});
    // Deleting Old must take its subkey Deep along but leave the parent.
    EXPECT_FALSE(open(HKEY_CURRENT_USER, u"SOFTWARE\\Old"));
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"SOFTWARE"));
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"Empty"));
}

TEST_F(RegText, ErrorsNameTheLineAndApplyNothing) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"\"A\"=\"1\"\n", "line 1: value outside a key"},
        {"[HKEY_USERS\\X]\n", "line 1: unknown hive"},
        {"[HKLM\\X]\n\"A\"=dword:123456789\n", "line 2: bad dword value"},
        {"[HKLM\\X]\n\"A\"=hex:1,2\n", "line 2: bad hex bytes"},
        {"[HKLM\\X]\n\"A\"=\"open\n", "line 2: bad text value"},
        {"[HKLM\\X]\n\"A\"\n", "line 2: '=' expected"},
        {"[-HKLM]\n", "line 1: a whole hive cannot be deleted"},
        {"[HKLM\\X\n", "line 1: unterminated key"},
    };
    for (const auto& c : cases) {
        const RegTextParse parsed = parseRegText(c.text);
        EXPECT_EQ(parsed.error, c.error) << c.text;
        // Good lines before the faulty one must not survive in the result either.
        EXPECT_TRUE(parsed.operations.empty());
        EXPECT_EQ(importRegText(c.text), c.error);
    }
    EXPECT_FALSE(open(HKEY_LOCAL_MACHINE, u"X"));
}

TEST_F(RegText, HostileInputIsRefusedOrBoundedWithoutACrash) {
    struct Case {
        std::string text;
        const char* error;   // empty: parses
    };
    // One byte 00, then 100000 continuation lines of one byte 01 each, hence the 100001 bytes
    // expected after the import.
    std::string longHex = "[HKCU\\H]\n\"A\"=hex:00";
    for (int i = 0; i < 100000; ++i) longHex += ",\\\n 01";
    std::string deep = "[HKCU";
    // The 600 levels parse without error; the depth is refused only when the text is imported.
    for (int i = 0; i < 600; ++i) deep += "\\k";
    const Case cases[] = {
        {std::string(1 << 20, '['), "line 1: unterminated key"},
        {"[HKCU\\X]\n\"A\"=\"\\u12", "line 2: bad text value"},
        {"[HKCU\\X]\n\"A\"=\"\xC3\x28\"\n", "line 2: bad text value"},
        {"[HKCU\\X]\n\"A\"=hex(ffffffffff):00\n", "line 2: bad hex type"},
        {longHex, ""},
        {deep + "]\n", ""},
    };
    for (const auto& c : cases) {
        const RegTextParse parsed = parseRegText(c.text);
        EXPECT_EQ(parsed.error, c.error) << c.text.substr(0, 80);
    }
    EXPECT_EQ(importRegText(longHex), "");
    EXPECT_EQ(query(HKEY_CURRENT_USER, u"H", u"A", nullptr).size(), 100001u);
    EXPECT_EQ(importRegText(deep + "]\n"), "registry error 161") << "deeper than a hive file may hold";

    // The text of a file: UTF-8, or UTF-16LE with its mark; nothing else.
    EXPECT_EQ(regFileText("\xEF\xBB\xBF" "abc"), "abc");
    // The length is passed because the text holds a zero byte, at which a plain C string would
    // end.
    EXPECT_EQ(regFileText(std::string("\xFF\xFE" "a\0", 4)), "a");
    EXPECT_EQ(regFileText(std::string("\xFF\xFE" "a", 3)), std::nullopt);            // cut inside a unit
    EXPECT_EQ(regFileText(std::string("\xFF\xFE\x00\xD8", 4)), std::nullopt);       // lone surrogate
    EXPECT_EQ(regFileText("\xC3\x28"), std::nullopt);
}

}  // namespace
