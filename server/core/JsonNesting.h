#pragma once
// How deep a request nests, found by a scan of its text before any parse: the parser's memory grows with
// the nesting, so a request nested past the limit is refused without being parsed.
#include <cstddef>
#include <string_view>

namespace Server {

// The deepest nesting of arrays and objects in the JSON text, up to its first NUL byte (where the parse
// stops). Brackets inside strings do not count. Up to the first point where a parse fails, the scan reads
// the text as the parser does, so the depth it gives is the deepest the parser can reach. Stops counting
// once the depth passes `stopAbove`.
std::size_t jsonNestingDepth(std::string_view text, std::size_t stopAbove);

}  // namespace Server
