#pragma once
// Element paths: element names separated by "/", always relative to a given element.
#include <string>
#include <string_view>
#include <vector>

#include "project/xol/control/qivprotocol/XmlDocument.h"

namespace Korvath::QivProtocol {

// Walks path from parent (from a new top-level element of the document when parent is null), reusing the
// first child of each name and appending what is missing; value (when given) is copied into the pool and
// becomes the value of the last element. Null for an empty path.
XmlNode* createPath(XmlDocument& document, std::string_view path, XmlNode* parent, const char* value);

// Resolves path from element; an empty component ("a//b") stands for any depth. Null when not found.
XmlNode* findPath(XmlNode* element, const char* path);
XmlNode* resolvePath(XmlNode* element, const std::vector<std::string>& components, std::size_t index);

// Appends every descendant called name, depth first in document order, a node before its children.
void collectDescendants(XmlNode* element, std::string_view name, std::vector<XmlNode*>& out);

// An element of the document's pool with a copy of name (and of value, when given).
XmlNode* newElement(XmlDocument& document, std::string_view name, const char* value = nullptr);
// Gives element a copy of value allocated in the document's pool.
void setElementValue(XmlDocument& document, XmlNode* element, std::string_view value);

}  // namespace Korvath::QivProtocol
