#include "platform/base/CommonName.h"

#include <algorithm>

namespace platform {
namespace {
// White space as the ECMAScript "\s" class sees it in narrow text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string extractCommonName(const std::string& dn) {
    for (size_t start = dn.find("CN"); start != std::string::npos; start = dn.find("CN", start + 1)) {
        size_t pos = start + 2;
        while (pos < dn.size() && isSpace(dn[pos])) ++pos;
        if (pos >= dn.size() || dn[pos] != '=') continue;
        const size_t valueStart = pos + 1;
        const size_t end = std::min(dn.find(',', valueStart), dn.size());
        if (end == valueStart) continue;   // "[^,]+" needs one character
        size_t first = valueStart;
        while (first < end && isSpace(dn[first])) ++first;
        return dn.substr(first, end - first);
    }
    return {};
}

}  // namespace platform
