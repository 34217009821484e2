#pragma once
// Parsing token text in place, guarded against input nested deeper than the recursive parser should go,
// and the "tag is missing" errors of the builders.
#include <cstddef>
#include <string>
#include <string_view>

#include "project/xol/control/qivprotocol/XmlDocument.h"

namespace Korvath::QivProtocol {

// Deepest element nesting accepted from outside. Tokens use fewer than ten levels; the bound keeps the
// recursive parser far from the end of the stack.
constexpr std::size_t kMaxXmlNesting = 256;

// Most nodes (elements, attributes, texts) accepted in one token: the parse takes about 100 bytes for each,
// where the text may spend 4 ("<a/>"). Tokens hold a few dozen.
constexpr std::size_t kMaxXmlNodes = 16384;

struct XmlShape {
    std::size_t depth = 0;   // element nesting
    std::size_t nodes = 0;   // elements, attributes, data and CDATA nodes
};
// Upper bounds of the element nesting rapidxml would reach on text (up to its first zero byte), and of the
// nodes it would make.
XmlShape xmlShape(std::string_view text);
std::size_t xmlNestingDepth(std::string_view text);

// Parses the zero-terminated text in place with rapidxml's default flags. Throws rapidxml::parse_error,
// also (before parsing) when the text nests deeper than kMaxXmlNesting or holds more than kMaxXmlNodes.
void parseInPlace(XmlDocument& document, char* text, std::size_t length);

// rapidxml::parse_error carrying a text of its own ("<name> tag is missing.").
class MissingTagError : public rapidxml::parse_error {
public:
    explicit MissingTagError(std::string message);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// Throws MissingTagError with name followed by " tag is missing.".
[[noreturn]] void throwTagMissing(const char* name);

// The first child element of parent called name (null parent or no such child: null).
XmlNode* childElement(XmlNode* parent, std::string_view name);

// Text of an element as rapidxml keeps it (its first text, entities translated); empty when absent.
std::string elementText(const XmlNode* element);

}  // namespace Korvath::QivProtocol
