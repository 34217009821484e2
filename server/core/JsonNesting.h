#pragma once
// How deep a request nests and how many values it holds, found by a scan of its text before any parse: the
// parser's memory grows with both (a value takes several times the bytes it takes in the text), so a
// request past either limit is refused without being parsed.
#include <cstddef>
#include <string_view>

namespace Server {

struct JsonShape {
    std::size_t depth = 0;    // the deepest nesting of arrays and objects
    std::size_t values = 0;   // an upper bound of the values (member names included) the parse makes
};

// The shape of the JSON text up to its first NUL byte (where the parse stops). Brackets, commas and colons
// inside strings do not count. Up to the first point where a parse fails, the scan reads the text as the
// parser does, so it never gives less than the parser would build. Stops once the depth or the values pass
// those of `limits`.
JsonShape jsonShape(std::string_view text, const JsonShape& limits);

}  // namespace Server
