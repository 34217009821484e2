#include "project/xol/control/qivprotocol/XmlInput.h"

#include <algorithm>
#include <utility>

namespace Korvath::QivProtocol {

namespace {

// Position just past the first occurrence of end at or after from, or the end of text.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view end) {
    std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
}

bool startsAt(std::string_view text, std::size_t at, std::string_view what) {
    return text.substr(at, what.size()) == what;
}

}  // namespace

std::size_t xmlNestingDepth(std::string_view text) {
    // rapidxml stops at the first zero byte.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    std::size_t depth = 0, deepest = 0, i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Everything skipped here is skipped at least as far by rapidxml, so the count never falls short.
        if (startsAt(text, i, "<!--")) {
            i = skipPast(text, i + 4, "-->");
        } else if (startsAt(text, i, "<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
        } else if (startsAt(text, i, "<?")) {
            i = skipPast(text, i + 2, "?>");
        } else if (startsAt(text, i, "<!")) {
            i = skipPast(text, i + 2, ">");
        } else if (startsAt(text, i, "</")) {
            if (depth > 0) --depth;
            i = skipPast(text, i + 2, ">");
        } else {
            deepest = std::max(deepest, ++depth);
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '>') {
                if (text[j] == '"' || text[j] == '\'') {
                    std::size_t close = text.find(text[j], j + 1);
                    j = close == std::string_view::npos ? text.size() : close;
                }
                ++j;
            }
            if (j < text.size() && text[j - 1] == '/') --depth;
            i = j + 1;
        }
    }
    return deepest;
}

void parseInPlace(XmlDocument& document, char* text, std::size_t length) {
    if (xmlNestingDepth(std::string_view(text, length)) > kMaxXmlNesting)
        throw rapidxml::parse_error("elements nested too deeply", text);
    document.parse<0>(text);
}

MissingTagError::MissingTagError(std::string message)
    : rapidxml::parse_error("tag is missing", nullptr), message_(std::move(message)) {}

const char* MissingTagError::what() const noexcept { return message_.c_str(); }

void throwTagMissing(const char* name) {
    throw MissingTagError(std::string(name ? name : "") + " tag is missing.");
}

XmlNode* childElement(XmlNode* parent, std::string_view name) {
    if (!parent || name.empty()) return nullptr;
    for (XmlNode* child = parent->first_node(name.data(), name.size()); child;
         child = child->next_sibling(name.data(), name.size())) {
        if (child->type() == rapidxml::node_element) return child;
    }
    return nullptr;
}

std::string elementText(const XmlNode* element) {
    if (!element) return {};
    return std::string(element->value(), element->value_size());
}

}  // namespace Korvath::QivProtocol
