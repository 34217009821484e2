#include "project/xol/control/qivprotocol/XmlInput.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Korvath::QivProtocol {

namespace {

// Position just past the first occurrence of end at or after from, or the end of text.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view end) {
    std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
}

std::size_t skipPast(std::string_view text, std::size_t from, char end) {
    std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + 1;
}

bool startsAt(std::string_view text, std::size_t at, std::string_view what) {
    return text.substr(at, what.size()) == what;
}

// Character classes of rapidxml's default grammar, by byte: white space, and the characters that may stand
// in an element's or an attribute's name (never the zero byte).
constexpr bool spaceChar(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

template <typename Pick>
constexpr std::array<bool, 256> classTable(Pick pick) {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = pick(static_cast<unsigned char>(c));
    return table;
}

constexpr auto kSpace = classTable(spaceChar);
constexpr auto kNameChar =
    classTable([](unsigned char c) { return c && !spaceChar(c) && c != '/' && c != '>' && c != '?'; });
constexpr auto kAttributeNameChar = classTable([](unsigned char c) {
    return c && !spaceChar(c) && c != '/' && c != '<' && c != '>' && c != '=' && c != '?' && c != '!';
});

}  // namespace

XmlShape xmlShape(std::string_view text) {
    // The scan follows rapidxml's own grammar with its default flags, so that no construct it reads
    // differently (a quote inside a tag name, a DOCTYPE's bracketed subset) can hide nesting. Where rapidxml
    // would stop with an error, the scan stops too: nothing after that point is ever parsed.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    const std::size_t n = text.size();
    auto at = [&](std::size_t k) { return k < n ? text[k] : '\0'; };
    auto isSpace = [](char c) { return kSpace[static_cast<unsigned char>(c)]; };
    auto isNameChar = [](char c) { return kNameChar[static_cast<unsigned char>(c)]; };
    auto isAttributeNameChar = [](char c) { return kAttributeNameChar[static_cast<unsigned char>(c)]; };
    auto skipSpace = [&](std::size_t k) {
        while (isSpace(at(k))) ++k;
        return k;
    };
    std::size_t depth = 0, i = 0;
    XmlShape shape;
    std::size_t& deepest = shape.depth;
    while (i < n) {
        if (text[i] != '<') {
            // Character data runs up to the next '<'; unless it is all white space it becomes a data node.
            if (isSpace(text[i])) {
                while (++i < n && isSpace(text[i])) {
                }
            } else {
                ++shape.nodes;
                i = std::min(n, text.find('<', i));
            }
            continue;
        }
        const std::size_t j = i + 1;
        const char kind = at(j);
        if (kind == '?') {
            i = skipPast(text, j + 1, "?>");
        } else if (kind != '!') {
            // An element's start or end: the common case, decided without the comparisons below.
        } else if (startsAt(text, j, "!--")) {
            i = skipPast(text, j + 3, "-->");
        } else if (startsAt(text, j, "![CDATA[")) {
            ++shape.nodes;
            i = skipPast(text, j + 8, "]]>");
        } else if (startsAt(text, j, "!DOCTYPE") && isSpace(at(j + 8))) {
            std::size_t k = j + 9;
            while (k < n && text[k] != '>') {
                if (text[k] == '[') {   // the internal subset: brackets nest, quotes mean nothing
                    int brackets = 1;
                    for (++k; k < n && brackets > 0; ++k) {
                        if (text[k] == '[') ++brackets;
                        if (text[k] == ']') --brackets;
                    }
                    if (brackets > 0) return shape;
                } else {
                    ++k;
                }
            }
            i = k + 1;
        } else {
            i = skipPast(text, j + 1, '>');
        }
        if (kind == '?' || kind == '!') continue;
        if (kind == '/') {
            if (depth > 0) --depth;
            i = skipPast(text, j + 1, '>');
        } else {
            std::size_t k = j;
            while (isNameChar(at(k))) ++k;
            if (k == j) return shape;   // no element name: rapidxml stops here
            deepest = std::max(deepest, ++depth);
            ++shape.nodes;
            k = skipSpace(k);
            while (isAttributeNameChar(at(k))) {
                ++shape.nodes;
                while (isAttributeNameChar(at(k))) ++k;
                k = skipSpace(k);
                if (at(k) != '=') return shape;
                k = skipSpace(k + 1);
                const char quote = at(k);
                if (quote != '"' && quote != '\'') return shape;
                const std::size_t close = text.find(quote, k + 1);
                if (close == std::string_view::npos) return shape;
                k = skipSpace(close + 1);
            }
            if (at(k) == '/') {
                if (at(k + 1) != '>') return shape;
                --depth;
                i = k + 2;
            } else if (at(k) == '>') {
                i = k + 1;
            } else {
                return shape;
            }
        }
    }
    return shape;
}

std::size_t xmlNestingDepth(std::string_view text) { return xmlShape(text).depth; }

void parseInPlace(XmlDocument& document, char* text, std::size_t length) {
    const XmlShape shape = xmlShape(std::string_view(text, length));
    if (shape.depth > kMaxXmlNesting) throw rapidxml::parse_error("elements nested too deeply", text);
    if (shape.nodes > kMaxXmlNodes) throw rapidxml::parse_error("too many elements", text);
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
