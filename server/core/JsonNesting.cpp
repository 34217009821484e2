#include "server/core/JsonNesting.h"

#include "server/core/ByteScan.h"

namespace Server {
namespace {
// Where a string body may end or change how it is read: its closing quote, an escape, the NUL that ends
// the parse.
struct StringStop {
    static bool byte(unsigned char c) { return c == '"' || c == '\\' || c == '\0'; }
#if defined(__SSE2__)
    static __m128i block(__m128i v) {
        using namespace ByteScan;
        return _mm_or_si128(_mm_or_si128(equal(v, '"'), equal(v, '\\')), equal(v, '\0'));
    }
#endif
};
}  // namespace

JsonShape jsonShape(std::string_view text, const JsonShape& limits) {
    JsonShape shape;
    std::size_t depth = 0;
    bool any = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '\0') break;
        // Every value but the first follows one of "[{,:" (an empty array or object counts one too many).
        switch (c) {
            case '"':
                // The body counts nothing: passed over up to its closing quote, each escape taking the
                // character after it, whatever that is.
                for (;;) {
                    p = ByteScan::firstOf<StringStop>(p, end);
                    if (p == end || *p == '\0') break;
                    if (*p++ == '"') break;
                    if (p == end) break;
                    ++p;
                }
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
