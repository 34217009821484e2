/*
 * Implements what the node kinds share: the parent link, the position in the parent's child list,
 * sibling navigation and refusals for unsupported operations. setParent sets the link and the
 * index together, and a sibling step asks the parent for the child at the neighbouring index, so
 * the index must stay in step with the parent's list. Named searches repeat such steps, starting
 * from self_. A kind gains an operation by overriding its throwing default.
 */
#include "common/lib/framework/xml/NodeImpl.h"

#include "common/lib/framework/xml/BadOperationException.h"
#include "common/lib/framework/xml/QualifiedName.h"

namespace Korvath::XML {
using Korvath::Util::String;
using Korvath::Util::WeakPtr;

Node::~Node() = default;

// Casting to a reference makes a node of a foreign class throw std::bad_cast instead of giving a
// null pointer.
NodeImpl& implOf(const NodePtr& node) { return dynamic_cast<NodeImpl&>(*node.checked_get()); }

// Does not return, which is why the functions below with a result type have no return statement.
void NodeImpl::throwBadOperation(const char16_t* operation, int line) {
    throw BadOperationException(String(operation), line, String(u"xmlnodeimpl"));
}

WeakPtr<Node> NodeImpl::getParentNode() const { return parent_; }

void NodeImpl::setParent(int32_t index, const WeakPtr<Node>& parent) {
    parent_ = parent;
    // Without a live parent the passed index is ignored and -1 stored, the mark of a detached node
    // that the sibling methods test.
    index_ = (!parent.is_null() && !parent.expired()) ? index : -1;
}

// From index 2, offset 1 asks for child 3 and offset -1 for child 1. Going past the last child is
// left to the parent's getChildByIndex.
NodePtr NodeImpl::sibling(int32_t offset) const {
    NodePtr parent(parent_);   // a freed parent: StaleWeakPointerException
    return implOf(parent).getChildByIndex(index_ + offset);
}

NodePtr NodeImpl::getNextSibling() const {
    // A detached node has no siblings, so the answer is empty and parent_ is not touched.
    if (index_ < 0) return NodePtr();
    return sibling(1);
}

NodePtr NodeImpl::getPreviousSibling() const {
    // Zero is included because the first child has nothing before it; going on would ask the
    // parent for index -1.
    if (index_ <= 0) return NodePtr();
    return sibling(-1);
}

namespace {
template <typename Step, typename Match>
NodePtr walk(const NodePtr& start, Step step, Match match) {
    // Steps before testing, so the start node is not a candidate. The type is checked before the
    // match, which keeps text and other kinds away from the matchers.
    for (NodePtr n = step(*start); n; n = step(*n))
        if (n->getNodeType() == ELEMENT_NODE && match(*n)) return n;
    return NodePtr();
}

auto nextOf = [](const Node& n) { return n.getNextSibling(); };
auto previousOf = [](const Node& n) { return n.getPreviousSibling(); };

auto byName(const String& name) {
    // The name is captured by value, so the matcher does not depend on the caller's string.
    return [name](const Node& n) { return n.getNodeValue() == name; };
}
auto byNameNS(const String& name, const String& uri) {
    // The prefix of the wanted name is dropped once, up front: a search for "p:item" also finds
    // "q:item" if the URI is the same.
    return [local = localPartOf(name), uri](const Node& n) {
        // Relies on walk passing elements only, since the default getNamespaceURI throws.
        return n.getLocalName() == local && n.getNamespaceURI() == uri;
    };
}
}  // namespace

NodePtr NodeImpl::getNextSiblingNamed(const String& name) const {
    // walk needs a NodePtr to begin with, and self_ provides one for this object.
    return walk(NodePtr(self_), nextOf, byName(name));
}
NodePtr NodeImpl::getNextSiblingNamedNS(const String& name, const String& namespaceURI) const {
    return walk(NodePtr(self_), nextOf, byNameNS(name, namespaceURI));
}
NodePtr NodeImpl::getPreviousSiblingNamed(const String& name) const {
    return walk(NodePtr(self_), previousOf, byName(name));
}
NodePtr NodeImpl::getPreviousSiblingNamedNS(const String& name, const String& namespaceURI) const {
    return walk(NodePtr(self_), previousOf, byNameNS(name, namespaceURI));
}

// Serves kinds whose value has no prefix to split off; ElementNode overrides it.
String NodeImpl::getLocalName() const { return getNodeValue(); }

// The operations a kind lacks. Each throws with its own text and line.
String NodeImpl::getNamespaceURI() const { throwBadOperation(u"NodeImpl::getNamespaceURI()", __LINE__); }
// __LINE__ gives the line of the refusing function here, not that of the caller.
void NodeImpl::setNamespaceURI(const String&) { throwBadOperation(u"NodeImpl::setNamespaceURI()", __LINE__); }
// The text says NodeList although the function belongs to NodeImpl, so look for the source of such
// an exception by the method name.
NodeSequence NodeImpl::getChildNodes() const { throwBadOperation(u"NodeList::getChildNodes()", __LINE__); }
NodeSequence NodeImpl::getChildNodesNamed(const String&) const {
    throwBadOperation(u"NodeList::getChildNodesNamed()", __LINE__);
}
NodeSequence NodeImpl::getChildNodesNamedNS(const String&, const String&) const {
    throwBadOperation(u"NodeList::getChildNodesNamedNS()", __LINE__);
}
NodePtr NodeImpl::getFirstChild() const { throwBadOperation(u"NodeList::getFirstChild()", __LINE__); }
NodePtr NodeImpl::getFirstChildNamed(const String&) const {
    throwBadOperation(u"NodeList::getFirstChildNamed()", __LINE__);
}
NodePtr NodeImpl::getFirstChildNamedNS(const String&, const String&) const {
    throwBadOperation(u"NodeList::getFirstChildNamedNS()", __LINE__);
}
NodePtr NodeImpl::getLastChild() const { throwBadOperation(u"NodeList::getLastChild()", __LINE__); }
void NodeImpl::setChildNodes(const NodeSequence&) { throwBadOperation(u"NodeList::setChildNodes()", __LINE__); }
void NodeImpl::removeChild(NodePtr) { throwBadOperation(u"NodeList::removeChild()", __LINE__); }
void NodeImpl::appendChild(NodePtr) { throwBadOperation(u"NodeList::appendChild()", __LINE__); }
void NodeImpl::removeChildren() { throwBadOperation(u"NodeList::removeChildren()", __LINE__); }
void NodeImpl::removeChildren(const NodeSequence&) {
    // The parameter in the text tells this overload from the one without arguments.
    throwBadOperation(u"NodeList::removeChildren(NodeList)", __LINE__);
}
void NodeImpl::appendChildren(const NodeSequence&) { throwBadOperation(u"NodeList::appendChildren()", __LINE__); }
// Reading attributes throws as well, so code that walks mixed nodes must check the node type
// first.
String NodeImpl::getAttribute(const String&) const { throwBadOperation(u"NodeList::getAttribute()", __LINE__); }
Attribute NodeImpl::getAttributeNode(const String&) const {
    throwBadOperation(u"NodeList::getAttributeNode()", __LINE__);
}
Attribute NodeImpl::getAttributeNodeNS(const String&, const String&) const {
    throwBadOperation(u"NodeList::getAttributeNodeNS()", __LINE__);
}
AttributeSequence NodeImpl::getAttributes() const { throwBadOperation(u"NodeList::getAttributes()", __LINE__); }
void NodeImpl::setAttributes(const AttributeSequence&) { throwBadOperation(u"NodeList::setAttributes()", __LINE__); }
void NodeImpl::appendAttribute(const Attribute&) { throwBadOperation(u"NodeList::appendAttribute()", __LINE__); }
void NodeImpl::removeAttribute(const String&) { throwBadOperation(u"NodeList::removeAttribute()", __LINE__); }
void NodeImpl::removeAttributeNS(const String&, const String&) {
    throwBadOperation(u"NodeList::removeAttributeNS()", __LINE__);
}
void NodeImpl::removeAttributes(const AttributeSequence&) {
    throwBadOperation(u"NodeList::removeAttributes()", __LINE__);
}
void NodeImpl::appendAttributes(const AttributeSequence&) {
    throwBadOperation(u"NodeList::appendAttributes()", __LINE__);
}
// sibling calls this on the parent, so a kind that holds children has to override it, or sibling
// steps beneath it would throw.
NodePtr NodeImpl::getChildByIndex(int32_t) const { throwBadOperation(u"NodeList::getChildByIndex()", __LINE__); }

}  // namespace Korvath::XML
