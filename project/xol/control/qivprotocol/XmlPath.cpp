/*
 * Creates and finds elements in a rapidxml document by "/"-separated paths. createPath reuses the
 * elements it finds and makes the rest, with names and values copied into the document's pool.
 * findPath walks plain paths directly and hands those with "//" to resolvePath, which tries the
 * descendants that collectDescendants gathers.
 */
#include "project/xol/control/qivprotocol/XmlPath.h"

#include "common/lib/util/SplitTokens.h"
#include "project/xol/control/qivprotocol/XmlInput.h"

namespace Korvath::QivProtocol {

namespace {

// rapidxml nodes only keep pointers to their text, so a name or value must be copied to outlast
// the caller's string. The extra byte holds the final zero: "ab" takes 3.
const char* poolCopy(XmlDocument& document, std::string_view text) {
    char* copy = document.allocate_string(nullptr, text.size() + 1);
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    return copy;
}

// rapidxml's last-child pointer is valid only when the node has a first child.
void pushChildrenReversed(XmlNode* node, std::vector<XmlNode*>& pending) {
    if (!node || !node->first_node()) return;
    // Pushed last to first, so that popping from the back yields document order.
    for (XmlNode* child = node->last_node(); child; child = child->previous_sibling()) pending.push_back(child);
}

}  // namespace

// The element is not attached to anything yet; the caller must append it.
XmlNode* newElement(XmlDocument& document, std::string_view name, const char* value) {
    XmlNode* element = document.allocate_node(rapidxml::node_element);
    element->name(poolCopy(document, name), name.size());
    // A null pointer must not reach the string_view parameter, so null means that no value is set.
    if (value) setElementValue(document, element, value);
    return element;
}

void setElementValue(XmlDocument& document, XmlNode* element, std::string_view value) {
    element->value(poolCopy(document, value), value.size());
}

namespace {

// The non-empty components of a "/"-separated path in turn, as split_tokens(path, "/", false) gives them,
// read where they stand.
class PathComponents {
public:
    explicit PathComponents(std::string_view path) : path_(path) {}
    // "/a//b/" yields "a", then "b", then false. The component points into the path, whose
    // characters must outlive it.
    bool next(std::string_view& component) {
        while (pos_ < path_.size() && path_[pos_] == '/') ++pos_;
        if (pos_ >= path_.size()) return false;
        std::size_t end = path_.find('/', pos_);
        if (end == std::string_view::npos) end = path_.size();
        component = path_.substr(pos_, end - pos_);
        pos_ = end;
        return true;
    }

private:
    std::string_view path_;
    std::size_t pos_ = 0;
};

}  // namespace

XmlNode* createPath(XmlDocument& document, std::string_view path, XmlNode* parent, const char* value) {
    PathComponents components(path);
    std::string_view component;
    if (!components.next(component)) return nullptr;
    XmlNode* current = parent;
    bool more = true;
    // With no parent the first component becomes a new top-level element, even if one of that name
    // exists.
    if (!current) {
        current = newElement(document, component);
        document.append_node(current);
        more = components.next(component);
    }
    for (; more; more = components.next(component)) {
        XmlNode* child = childElement(current, component);
        if (!child) {
            child = newElement(document, component);
            current->append_node(child);
        }
        current = child;
    }
    if (value) setElementValue(document, current, value);
    return current;
}

XmlNode* findPath(XmlNode* element, const char* path) {
    if (!element || !path) return nullptr;
    const std::string_view text(path);
    // Without "//" (any depth) every component names a child: walked in place.
    if (text.find("//") == std::string_view::npos) {
        PathComponents components(text);
        std::string_view component;
        if (!components.next(component)) return nullptr;
        XmlNode* current = element;
        do {
            current = childElement(current, component);
        } while (current && components.next(component));
        return current;
    }
    // Empty components are kept here because they mark the "//": "a//b" becomes "a", "", "b".
    return resolvePath(element, Meridane::Util::split_tokens(path, "/", true), 0);
}

XmlNode* resolvePath(XmlNode* element, const std::vector<std::string>& components, std::size_t index) {
    if (!element || index >= components.size()) return nullptr;
    const std::string& component = components[index];
    if (!component.empty()) {
        XmlNode* child = childElement(element, component);
        return index + 1 == components.size() ? child : resolvePath(child, components, index + 1);
    }
    if (index + 1 >= components.size() || components[index + 1].empty()) return nullptr;
    std::vector<XmlNode*> found;
    collectDescendants(element, components[index + 1], found);
    // For "a//b/c" each "b" below "a" is tried in document order, and one without a child "c" is
    // passed over. Plain names get no such retry: only the first child of that name is followed.
    for (XmlNode* candidate : found) {
        if (index + 2 >= components.size()) return candidate;
        if (XmlNode* result = resolvePath(candidate, components, index + 2)) return result;
    }
    return nullptr;
}

// Appends the matches to out in document order; element itself is not tested.
void collectDescendants(XmlNode* element, std::string_view name, std::vector<XmlNode*>& out) {
    // Explicit stack: a parsed token may be deep, and this walk must not recurse with it.
    std::vector<XmlNode*> pending;
    pushChildrenReversed(element, pending);
    while (!pending.empty()) {
        XmlNode* node = pending.back();
        pending.pop_back();
        if (node->type() != rapidxml::node_element) continue;
        if (std::string_view(node->name(), node->name_size()) == name) out.push_back(node);
        // The children of a match are searched too, so "<b><b/></b>" yields the outer element and
        // then the inner one.
        pushChildrenReversed(node, pending);
    }
}

}  // namespace Korvath::QivProtocol
