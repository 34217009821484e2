#include "server/core/JsonText.h"

#include <regex>

namespace Server {

std::string jsonEscape(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '\\' || c == '"') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string extractCommonName(const std::string& dn) {
    static const std::regex attribute("CN[\\s]*=[^,]+", std::regex::ECMAScript);
    static const std::regex head("CN[\\s]*=[\\s]*", std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(dn, m, attribute)) return {};
    std::string found = m.str();
    std::smatch h;
    if (!std::regex_search(found, h, head)) return {};
    return h.suffix().str();
}

}  // namespace Server
