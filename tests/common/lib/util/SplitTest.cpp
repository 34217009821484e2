/*
 * Checks split_tokens, which cuts at any single character of the delimiter set, so "/ " splits at
 * a slash or at a space.
 */
#include "common/lib/util/SplitTokens.h"

#include <gtest/gtest.h>

namespace Meridane::Util {
namespace {

TEST(SplitTokens, Table) {
    struct Case {
        const char* text;
        const char* delimiters;
        // Keeps empty tokens between two others, but not at the ends: ",a,,b," gives a, an empty
        // token and b, and ",,," gives nothing.
        bool keepEmpty;
        std::vector<std::string> tokens;
    } cases[] = {
        {",a,,b,", ",", false, {"a", "b"}},
        {",a,,b,", ",", true, {"a", "", "b"}},
        {"a,,,b", ",", true, {"a", "", "", "b"}},
        {",,,", ",", true, {}},
        {"", ",", true, {}},
        {"abc", ",", false, {"abc"}},
        {"1.2.840", ".", false, {"1", "2", "840"}},
        {"a/b c", "/ ", false, {"a", "b", "c"}},
        {"a/ b", "/ ", true, {"a", "", "b"}},
        {"a,b,,", ",", true, {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_tokens(c.text, c.delimiters, c.keepEmpty), c.tokens)
            << '"' << c.text << "\" keepEmpty " << c.keepEmpty;
    }
}

}  // namespace
}  // namespace Meridane::Util
