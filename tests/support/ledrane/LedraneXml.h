#pragma once
// The stand-in server's own small XML tree and printer. It prints the way the wire format fixes it (tab
// indentation, a line feed after every element, text escaped with the five predefined entities), written
// apart from the client's code so that a fault shared by the client's builder and reader cannot hide.
#include <string>
#include <string_view>
#include <vector>

namespace Ledrane {

struct Element {
    std::string name;
    std::string text;
    std::vector<Element> children;

    Element() = default;
    explicit Element(std::string name, std::string text = {}) : name(std::move(name)), text(std::move(text)) {}

    // Appends a child and returns it (valid until the next change of this element's children).
    Element& add(std::string childName, std::string childText = {});
    // Walks a "/"-separated path of first children of each name; null when a step is missing.
    Element* find(std::string_view path);
    const Element* find(std::string_view path) const;
    // Walks the path, appending what is missing.
    Element& ensure(std::string_view path);
    // Removes the element at path; false when it is not there.
    bool remove(std::string_view path);
};

// One element at the given indentation, with its line feed.
std::string printElement(const Element& element, int indent = 0);
// The text of a whole token: the root, one more line feed, one zero byte.
std::string tokenText(const Element& root);
// The bytes a token signature covers: with a "protocol" child every child of the root but "signature",
// otherwise only the child called mainName; each at indentation 0; then one zero byte.
std::string signedData(const Element& root, std::string_view mainName);

// Reads XML text (up to its first zero byte) into a tree: elements and their first text only.
// Throws std::runtime_error when the text is not XML.
Element parseXml(std::string_view text);

}  // namespace Ledrane
