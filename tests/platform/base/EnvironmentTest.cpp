/*
 * Checks the expansion of %NAME% references, in narrow and wide text, and the choice of the UI
 * language from a locale name, an override or LANGUAGE.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/Environment.h"

using namespace platform;

TEST(Environment, ExpandTable) {
    setenv("MQ_TEST_A", "alpha", 1);
    unsetenv("MQ_TEST_MISSING");
    // An unknown name stays as written, and its closing '%' can open the next reference: after
    // %MQ_TEST_MISSING the second '%' starts %MQ_TEST_A%, which becomes alpha.
    const std::pair<std::string, std::string> rows[] = {
        {"%MQ_TEST_A%\\x", "alpha\\x"},
        {"a%MQ_TEST_MISSING%b", "a%MQ_TEST_MISSING%b"},
        {"50%", "50%"},
        {"%%MQ_TEST_A%", "%alpha"},
        {"%MQ_TEST_MISSING%MQ_TEST_A%", "%MQ_TEST_MISSINGalpha"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(expandEnvironmentStrings(in), out) << in;
        EXPECT_EQ(expandEnvironmentStrings(std::u16string(in.begin(), in.end())), std::u16string(out.begin(), out.end()));
    }
}

TEST(Environment, UiLanguageFromLocale) {
    // Unknown names, C and POSIX fall back to 0x0409.
    const std::pair<const char*, LANGID> rows[] = {
        {"en_US.UTF-8", 0x0409}, {"de_DE.UTF-8", 0x0407}, {"de", 0x0407}, {"fr_CA", 0x0C0C},
        {"C", 0x0409}, {"POSIX", 0x0409}, {"xx_YY", 0x0409}, {"nl:en", 0x0413},
    };
    for (const auto& [name, id] : rows) EXPECT_EQ(langIdFromLocaleName(name), id) << name;
    setUiLanguageForTesting(0x0407);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0407);
    // Zero lifts the override; until then LANGUAGE would not be seen.
    setUiLanguageForTesting(0);
    setenv("LANGUAGE", "fr_FR", 1);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x040C);
    unsetenv("LANGUAGE");
}
