/*
 * Holds the children in a vector of owning pointers, while a child keeps just a weak link back to
 * its parent and its index in that vector. Adding, replacing and selective removal bring those
 * links and indexes in step with the vector. Nodes to be added first pass a cycle check, since a
 * ring of owning pointers would keep itself alive. Child sequences are handed out as copies of the
 * vector, so changing the tree does not disturb a caller that is iterating over one.
 */
#include "common/lib/framework/xml/RootNode.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "common/lib/framework/xml/QualifiedName.h"

namespace Korvath::XML {
using Korvath::Util::sequence;
using Korvath::Util::String;

NodePtr RootNode::create() { return adopt(new RootNode()); }

String RootNode::getNodeValue() const { throwBadOperation(u"RootNode::getNodeValue()", __LINE__); }
void RootNode::setNodeValue(const String&) { throwBadOperation(u"RootNode::setNodeValue()", __LINE__); }

namespace {
// An element's node value is its name with the prefix, so "a:x" is not found by asking for "x".
bool matchesName(const NodePtr& child, const String& name) {
    return child->getNodeType() == ELEMENT_NODE && child->getNodeValue() == name;
}
// Prefixes play no part: "a:x" and "b:x" both match local name "x" when both carry the same URI.
bool matchesNameNS(const NodePtr& child, const String& local, const String& uri) {
    return child->getNodeType() == ELEMENT_NODE && child->getLocalName() == local && child->getNamespaceURI() == uri;
}
// Compares identity, not content: an equal clone of a listed node does not count.
bool contains(const std::vector<NodePtr>& nodes, const NodePtr& node) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const NodePtr& n) { return n.same_object(node); });
}
}  // namespace

// Needed after a change that shifts positions: with four children, removing index 1 moves the
// children at 2 and 3 to 1 and 2, and their stored indexes must follow.
void RootNode::renumber() {
    for (size_t i = 0; i < children_.size(); ++i)
        implOf(children_[i]).setParent(static_cast<int32_t>(i), selfLink());
}

// Callers run this before they touch the list, so a refused node leaves the children as they were.
// An explicit stack replaces recursion, which keeps a deep tree from exhausting the call stack.
void RootNode::refuseCycle(const NodePtr& candidate, const char16_t* operation, int line) const {
    if (!candidate) return;
    // Walk the candidate's subtree (a node may stand in several lists, so parent links alone do not tell).
    std::vector<const Node*> pending{candidate.get()};
    std::unordered_set<const Node*> seen;
    while (!pending.empty()) {
        const Node* n = pending.back();
        pending.pop_back();
        if (n == this) throwBadOperation(operation, line);
        // A subtree reachable through several lists is expanded once, which bounds the walk by the
        // number of distinct nodes.
        if (!seen.insert(n).second) continue;
        // Elements derive from RootNode too, so this cast finds every node that holds a child list
        // here; leaves add nothing to the stack.
        if (const auto* list = dynamic_cast<const RootNode*>(n))
            for (const NodePtr& c : list->children_)
                if (c) pending.push_back(c.get());
    }
}

NodeSequence RootNode::getChildNodes() const { return sequence<NodePtr>::copyOf(children_); }

NodeSequence RootNode::getChildNodesNamed(const String& name) const {
    std::vector<NodePtr> found;
    for (const NodePtr& c : children_)
        if (matchesName(c, name)) found.push_back(c);
    return sequence<NodePtr>::copyOf(found);
}

NodeSequence RootNode::getChildNodesNamedNS(const String& name, const String& namespaceURI) const {
    const String local = localPartOf(name);
    std::vector<NodePtr> found;
    for (const NodePtr& c : children_)
        if (matchesNameNS(c, local, namespaceURI)) found.push_back(c);
    return sequence<NodePtr>::copyOf(found);
}

NodePtr RootNode::getFirstChild() const { return children_.empty() ? NodePtr() : children_.front(); }
NodePtr RootNode::getLastChild() const { return children_.empty() ? NodePtr() : children_.back(); }

NodePtr RootNode::getFirstChildNamed(const String& name) const {
    if (children_.empty()) return NodePtr();
    const NodePtr& first = children_.front();
    // The sibling search starts after the node it is called on, so the first child has to be
    // tested here.
    if (matchesName(first, name)) return first;
    return first->getNextSiblingNamed(name);
}

NodePtr RootNode::getFirstChildNamedNS(const String& name, const String& namespaceURI) const {
    if (children_.empty()) return NodePtr();
    const NodePtr& first = children_.front();
    if (matchesNameNS(first, localPartOf(name), namespaceURI)) return first;
    return first->getNextSiblingNamedNS(name, namespaceURI);
}

NodePtr RootNode::getChildByIndex(int32_t index) const {
    // The cast folds the negative case into one comparison: -1 becomes 4294967295, which lies
    // beyond the list and yields an empty pointer.
    if (static_cast<uint32_t>(index) >= children_.size()) return NodePtr();
    return children_[static_cast<size_t>(index)];
}

void RootNode::appendChild(NodePtr child) {
    NodeImpl& impl = implOf(child);   // empty: NullPointerDereferenceException
    refuseCycle(child, u"NodeList::appendChild()", __LINE__);
    // The size before the push is the new child's index: with three children present it gets 3.
    impl.setParent(static_cast<int32_t>(children_.size()), selfLink());
    children_.push_back(child);
}

void RootNode::removeChild(NodePtr child) {
    const size_t before = children_.size();
    // Drops every entry for this node if it is listed more than once. The by-value argument keeps
    // the node alive during the call, and a node that is not listed changes nothing.
    std::erase_if(children_, [&](const NodePtr& n) { return n.same_object(child); });
    if (children_.size() != before) renumber();
}

void RootNode::removeChildren() { children_.clear(); }

void RootNode::removeChildren(const NodeSequence& nodes) {
    if (children_.empty()) return;
    const std::vector<NodePtr> gone = sequence<NodePtr>(nodes).elements();
    std::erase_if(children_, [&](const NodePtr& n) { return contains(gone, n); });
    renumber();
}

void RootNode::setChildNodes(const NodeSequence& nodes) {
    std::vector<NodePtr> list = sequence<NodePtr>(nodes).elements();
    // The whole sequence is checked before the first link is written, so a cycle found at the last
    // node leaves this list and the links untouched.
    for (const NodePtr& n : list) refuseCycle(n, u"NodeList::setChildNodes()", __LINE__);
    // Numbered under this node before the old list goes, as the old entries are released last.
    for (size_t i = 0; i < list.size(); ++i) implOf(list[i]).setParent(static_cast<int32_t>(i), selfLink());
    // After the swap the local vector owns the old children and releases them on return.
    children_.swap(list);
}

void RootNode::appendChildren(const NodeSequence& nodes) {
    const std::vector<NodePtr> added = sequence<NodePtr>(nodes).elements();
    for (const NodePtr& n : added) refuseCycle(n, u"NodeList::appendChildren()", __LINE__);
    children_.insert(children_.end(), added.begin(), added.end());
    renumber();
}

void RootNode::cloneChildrenInto(RootNode& target) const {
    target.children_.reserve(children_.size());
    // Clones are pushed without a cycle check because they are new nodes that cannot hold the
    // target. Their links are set together by the renumbering afterwards.
    for (const NodePtr& c : children_) target.children_.push_back(c.checked_get()->clone(false));
    target.renumber();
}

NodePtr RootNode::clone(bool) const {
    auto* copy = new RootNode();
    // Adoption has to come before the children are cloned: it sets the self link that renumbering
    // copies into them, and it frees the copy if cloning a child throws.
    NodePtr owner = adopt(copy);
    cloneChildrenInto(*copy);
    return owner;
}

String RootNode::toString(int32_t indent) const {
    String out;
    for (const NodePtr& c : children_) out.append(c.checked_get()->toString(indent));
    return out;
}

String RootNode::toCanonicalString(bool, int32_t withComments) const {
    String out;
    for (const NodePtr& c : children_) out.append(c.checked_get()->toCanonicalString(false, withComments));
    return out;
}

}  // namespace Korvath::XML
