/*
 * Gives callers one abstract type for walking, editing and printing a tree without casting to a
 * node kind. NodeImpl implements the navigation and supplies throwing defaults for the rest, and
 * kinds such as ElementNode override what they support. Child and attribute lists go in and out as
 * sequence pointers, single attributes by value.
 */
#pragma once
// The one interface of every node of the XML document model. Nodes live behind SmartPtr; a parent holds its
// children strongly, a child its parent weakly. An operation that a node kind does not support throws
// BadOperationException naming the operation; lookups that find nothing return an empty result.
#include <cstdint>

#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"
#include "common/lib/framework/xml/Attribute.h"
#include "common/lib/framework/xml/Sequence.h"

namespace Korvath::XML {

// Declared ahead because the aliases below name it and the interface uses those aliases in its own
// signatures.
class Node;
using NodePtr = Korvath::Util::SmartPtr<Node>;
using NodeSequence = Korvath::Util::SmartPtr<Korvath::Util::MinimalSequence<NodePtr>>;
using AttributeSequence = Korvath::Util::SmartPtr<Korvath::Util::MinimalSequence<Attribute>>;

// Node type codes.
enum NodeType : int32_t {
    // Text is zero, so a type code cannot be tested as a truth value. The numbers differ from the
    // W3C DOM, where text is 3.
    TEXT_NODE = 0,
    ELEMENT_NODE = 1,
    PI_NODE = 2,
    ROOT_NODE = 3,
    COMMENT_NODE = 4,
};

class Node {
public:
    using String = Korvath::Util::String;

    virtual ~Node();
    virtual int32_t getNodeType() const = 0;
    // For an element this is the qualified name, prefix included.
    virtual String getNodeValue() const = 0;
    // May be null or expired; test for both before turning it into a NodePtr.
    virtual Korvath::Util::WeakPtr<Node> getParentNode() const = 0;
    virtual NodePtr getNextSibling() const = 0;
    virtual NodePtr getPreviousSibling() const = 0;
    // The named searches look at element siblings only. This form compares the whole stored name,
    // while the NS forms ignore the prefix and compare local name and URI.
    virtual NodePtr getNextSiblingNamed(const String& name) const = 0;
    virtual NodePtr getNextSiblingNamedNS(const String& name, const String& namespaceURI) const = 0;
    virtual NodePtr getPreviousSiblingNamed(const String& name) const = 0;
    virtual NodePtr getPreviousSiblingNamedNS(const String& name, const String& namespaceURI) const = 0;
    // With true, an element's copy also receives the declarations of its ancestors, so its
    // prefixes keep their meaning outside the tree.
    virtual NodePtr clone(bool withInScopeNamespaces) const = 0;
    virtual String getNamespaceURI() const = 0;
    virtual String getLocalName() const = 0;
    virtual void setNodeValue(const String& value) = 0;
    virtual void setNamespaceURI(const String& namespaceURI) = 0;
    virtual NodeSequence getChildNodes() const = 0;
    virtual NodeSequence getChildNodesNamed(const String& name) const = 0;
    virtual NodeSequence getChildNodesNamedNS(const String& name, const String& namespaceURI) const = 0;
    virtual NodePtr getFirstChild() const = 0;
    virtual NodePtr getFirstChildNamed(const String& name) const = 0;
    virtual NodePtr getFirstChildNamedNS(const String& name, const String& namespaceURI) const = 0;
    virtual NodePtr getLastChild() const = 0;
    virtual void setChildNodes(const NodeSequence& children) = 0;
    virtual void removeChild(NodePtr child) = 0;
    virtual void appendChild(NodePtr child) = 0;
    virtual void removeChildren() = 0;
    virtual void removeChildren(const NodeSequence& children) = 0;
    virtual void appendChildren(const NodeSequence& children) = 0;
    // Accepts the stored or the local name, and the first match in list order wins.
    virtual String getAttribute(const String& name) const = 0;
    virtual Attribute getAttributeNode(const String& name) const = 0;
    virtual Attribute getAttributeNodeNS(const String& name, const String& namespaceURI) const = 0;
    virtual AttributeSequence getAttributes() const = 0;
    virtual void setAttributes(const AttributeSequence& attributes) = 0;
    // An entry with the same local name and URI is replaced; otherwise the attribute goes to the
    // end.
    virtual void appendAttribute(const Attribute& attribute) = 0;
    // Removes at most one attribute, the first match, and does nothing when there is none.
    virtual void removeAttribute(const String& name) = 0;
    virtual void removeAttributeNS(const String& name, const String& namespaceURI) = 0;
    virtual void removeAttributes(const AttributeSequence& attributes) = 0;
    virtual void appendAttributes(const AttributeSequence& attributes) = 0;
    // Indented text; `indent` spaces before an element's tags, two more a level.
    virtual String toString(int32_t indent) const = 0;
    // The namespace flag affects the element it is called on, not its descendants; withComments is
    // handed down through the tree.
    virtual String toCanonicalString(bool withInScopeNamespaces, int32_t withComments) const = 0;
};

}  // namespace Korvath::XML
