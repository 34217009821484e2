#include <gtest/gtest.h>

#include <string>

#include "server/core/JsonNesting.h"

using Server::JsonShape;
using Server::jsonShape;

namespace {

constexpr JsonShape kNoLimit{1000, 1000000};

TEST(JsonShape, CountsWhatTheParserWouldBuildAndNothingInsideStrings) {
    const struct {
        std::string text;
        size_t depth, values;
    } cases[] = {
        {"", 0, 0},
        {" 7 ", 0, 1},
        {"{}", 1, 2},                                 // an empty object counts one value too many
        {R"({"params":{"a":"b"}})", 2, 5},
        {R"([[1],[[2]],3])", 3, 7},
        {R"({"a":"[[[{{{,,,:::"})", 1, 3},          // brackets, commas and colons inside a string
        {R"({"a":"\"[[[", "b":[]})", 2, 6},          // an escaped quote does not end the string
        {R"({"a":"\\", "b":[[]]})", 3, 7},           // an escaped backslash does not escape the quote
        {R"(["]]]", [[]]])", 3, 5},                   // closing brackets inside a string
        {std::string("[[\0[[[[", 7), 2, 3},          // the parse stops at the first NUL
        {"[]][[[[", 1, 2},                           // a stray closer ends the parse
        {std::string(100, '[') + std::string(100, ']'), 100, 101},
    };
    for (const auto& c : cases) {
        const JsonShape s = jsonShape(c.text, kNoLimit);
        EXPECT_EQ(s.depth, c.depth) << c.text;
        EXPECT_EQ(s.values, c.values) << c.text;
    }
}

TEST(JsonShape, StopsOncePastALimit) {
    EXPECT_EQ(jsonShape(std::string(1 << 20, '['), {32, 1000000}).depth, 33u);
    EXPECT_EQ(jsonShape(std::string(32, '['), {32, 1000000}).depth, 32u);
    std::string flat = "[0";
    for (int i = 0; i < 1 << 20; ++i) flat += ",0";
    EXPECT_EQ(jsonShape(flat + "]", {32, 4096}).values, 4097u);
}

}  // namespace
