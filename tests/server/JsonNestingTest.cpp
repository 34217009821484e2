#include <gtest/gtest.h>

#include <string>

#include "server/core/JsonNesting.h"

using Server::jsonNestingDepth;

namespace {

TEST(JsonNesting, CountsTheBracketsTheParserWouldNestAndNoOthers) {
    const struct {
        std::string text;
        size_t depth;
    } cases[] = {
        {"", 0},
        {"7", 0},
        {"{}", 1},
        {R"({"params":{"a":"b"}})", 2},
        {R"([[1],[[2]],3])", 3},
        {R"({"a":"[[[{{{"})", 1},                  // brackets inside a string
        {R"({"a":"\"[[[", "b":[]})", 2},            // an escaped quote does not end the string
        {R"({"a":"\\", "b":[[]]})", 3},             // an escaped backslash does not escape the quote
        {R"(["]]]", [[]]])", 3},                     // closing brackets inside a string
        {std::string("[[\0[[[[", 7), 2},            // the parse stops at the first NUL
        {"[]][[[[", 1},                             // a stray closer ends the parse
        {std::string(100, '[') + std::string(100, ']'), 100},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonNestingDepth(c.text, 1000), c.depth) << c.text;
}

TEST(JsonNesting, StopsOncePastTheLimit) {
    EXPECT_EQ(jsonNestingDepth(std::string(1 << 20, '['), 32), 33u);
    EXPECT_EQ(jsonNestingDepth(std::string(32, '['), 32), 32u);
}

}  // namespace
