#pragma once
#include <string>
#include <vector>

namespace Meridane::Util {

// Tokens of `text` between runs of delimiter characters; leading and trailing delimiters give nothing.
// With keepEmpty, a run of k delimiters between two tokens adds k - 1 empty tokens.
std::vector<std::string> split_tokens(const std::string& text, const std::string& delimiters, bool keepEmpty);

}  // namespace Meridane::Util
