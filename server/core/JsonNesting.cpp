#include "server/core/JsonNesting.h"

namespace Server {

JsonShape jsonShape(std::string_view text, const JsonShape& limits) {
    JsonShape shape;
    std::size_t depth = 0;
    bool inString = false, any = false;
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
        // Every value but the first follows one of "[{,:" (an empty array or object counts one too many).
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                ++shape.values;
                if (++depth > shape.depth) shape.depth = depth;
                break;
            case ',':
            case ':':
                ++shape.values;
                break;
            case ']':
            case '}':
                // A closing bracket without its opening one ends the parse; nothing after it is read.
                if (depth == 0) return shape;
                --depth;
                break;
            default:
                break;
        }
        if (!any && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            any = true;
            ++shape.values;   // the root value
        }
        if (shape.depth > limits.depth || shape.values > limits.values) return shape;
    }
    return shape;
}

}  // namespace Server
