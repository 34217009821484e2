/*
 * Checks that %NAME% references are replaced from the environment, in a wide and a narrow form of
 * the call. Each test sets its own variable and removes it at the end, since the environment is
 * shared by the whole process. Results are counted in characters, terminator included.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/registry/ExpandEnvironment.h"

using namespace platform;

namespace {

TEST(ExpandEnvironment, ReportsTheSizeAndWritesOnlyWhenItFits) {
    setenv("MERIDANE_EXPAND_TEST", "value", 1);
    const char16_t* source = u"a%MERIDANE_EXPAND_TEST%b%UNSET_MERIDANE_VARIABLE%";
    const std::u16string expected = u"avalueb%UNSET_MERIDANE_VARIABLE%";
    // 7 characters for avalueb, 25 for the unset name left with its percent signs, 1 for the
    // terminator: 33.
    const DWORD needed = static_cast<DWORD>(expected.size() + 1);
    EXPECT_EQ(ExpandEnvironmentStringsW(source, nullptr, 0), needed);

    std::u16string buffer(needed, u'#');
    EXPECT_EQ(ExpandEnvironmentStringsW(source, buffer.data(), needed - 1), needed);
    // One character short, so the fill must be untouched.
    EXPECT_EQ(buffer, std::u16string(needed, u'#'));
    EXPECT_EQ(ExpandEnvironmentStringsW(source, buffer.data(), needed), needed);
    EXPECT_EQ(buffer, expected + u'\0');

    char narrow[64];
    EXPECT_EQ(ExpandEnvironmentStringsA("%MERIDANE_EXPAND_TEST%\\x", narrow, sizeof narrow), 8u);
    EXPECT_STREQ(narrow, "value\\x");
    EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, narrow, sizeof narrow), 0u);
    unsetenv("MERIDANE_EXPAND_TEST");
}

TEST(ExpandEnvironment, BothFormsExpandToTheSameCharacters) {
    setenv("MERIDANE_EXPAND_PATH", "/opt/caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD", 1);   // UTF-8
    char narrow[64];
    // A result below the buffer size means the text fit, so narrow can be read.
    ASSERT_LT(ExpandEnvironmentStringsA("%MERIDANE_EXPAND_PATH%\\x", narrow, sizeof narrow), sizeof narrow);
    EXPECT_STREQ(narrow, "/opt/caf\xE9 \x80 ?\\x");   // Windows-1252; what it cannot hold reads as '?'
    char16_t wide[64];
    ASSERT_LT(ExpandEnvironmentStringsW(u"%MERIDANE_EXPAND_PATH%\\x", wide, 64), 64u);
    EXPECT_EQ(std::u16string(wide), u"/opt/caf\u00E9 \u20AC \u4E2D\\x");
    setenv("MERIDANE_EXPAND_PATH", "raw \xE9", 1);   // not UTF-8: taken as it stands
    ExpandEnvironmentStringsA("%MERIDANE_EXPAND_PATH%", narrow, sizeof narrow);
    EXPECT_STREQ(narrow, "raw \xE9");
    unsetenv("MERIDANE_EXPAND_PATH");
}

}  // namespace
