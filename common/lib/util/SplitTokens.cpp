/*
 * Splits text by searching in turn for the next delimiter and the next other character, so a run
 * of delimiters acts as one separator unless keepEmpty is set.
 */
#include "common/lib/util/SplitTokens.h"

namespace Meridane::Util {

std::vector<std::string> split_tokens(const std::string& text, const std::string& delimiters, bool keepEmpty) {
    std::vector<std::string> tokens;
    size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, pos);
        tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        const size_t next = text.find_first_not_of(delimiters, end);
        // For "a,,b", end is 1 and next is 3, which adds 1 empty token.
        if (keepEmpty && next != std::string::npos) tokens.insert(tokens.end(), next - end - 1, std::string());
        pos = next;
    }
    return tokens;
}

}  // namespace Meridane::Util
