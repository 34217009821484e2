#include "server/core/JsonNesting.h"

namespace Server {

std::size_t jsonNestingDepth(std::string_view text, std::size_t stopAbove) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') break;
        if (inString) {
            if (c == '\\')
                ++i;   // the escaped character, a quote included
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest && (deepest = depth) > stopAbove) return deepest;
                break;
            case ']':
            case '}':
                // A closing bracket without its opening one ends the parse; nothing after it is read.
                if (depth == 0) return deepest;
                --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

}  // namespace Server
