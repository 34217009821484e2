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
    const DWORD needed = static_cast<DWORD>(expected.size() + 1);
    EXPECT_EQ(ExpandEnvironmentStringsW(source, nullptr, 0), needed);

    std::u16string buffer(needed, u'#');
    EXPECT_EQ(ExpandEnvironmentStringsW(source, buffer.data(), needed - 1), needed);
    EXPECT_EQ(buffer, std::u16string(needed, u'#'));
    EXPECT_EQ(ExpandEnvironmentStringsW(source, buffer.data(), needed), needed);
    EXPECT_EQ(buffer, expected + u'\0');

    char narrow[64];
    EXPECT_EQ(ExpandEnvironmentStringsA("%MERIDANE_EXPAND_TEST%\\x", narrow, sizeof narrow), 8u);
    EXPECT_STREQ(narrow, "value\\x");
    EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, narrow, sizeof narrow), 0u);
    unsetenv("MERIDANE_EXPAND_TEST");
}

}  // namespace
