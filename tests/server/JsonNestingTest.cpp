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

// String bodies are passed over many bytes at a time: what ends or escapes them counts at every place of
// a long body, and nothing inside counts.
TEST(JsonShape, LongStringBodiesCountNothingWhereverTheirEscapesStand) {
    const std::string filler = "QUJD+/=[{,:}]QUJD+/=[{,:}]QUJD+/=[{,:}]QUJD";
    for (size_t at = 0; at <= filler.size(); ++at) {
        const std::string head = filler.substr(0, at), tail = filler.substr(at);
        for (const char* escape : {"\\\"", "\\\\", "\\u0022", "\"\""}) {
            const std::string text = "[\"" + head + escape + tail + "\",[[]]]";
            const JsonShape s = jsonShape(text, kNoLimit);
            EXPECT_EQ(s.depth, 3u) << text;
            EXPECT_EQ(s.values, 5u) << text;
        }
        // The parse stops at a NUL inside a string as anywhere else.
        const JsonShape cut = jsonShape("[\"" + head + std::string(1, '\0') + tail + "\",[[]]]", kNoLimit);
        EXPECT_EQ(cut.depth, 1u) << at;
        EXPECT_EQ(cut.values, 2u) << at;
        // A string left open runs to the end of the text.
        const JsonShape open = jsonShape("[\"" + head + "\\", kNoLimit);
        EXPECT_EQ(open.depth, 1u) << at;
        EXPECT_EQ(open.values, 2u) << at;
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
