#pragma once
// Common base of every node kind: the parent and self links, the position among the siblings, sibling
// navigation, and a throwing body for every operation a kind does not support.
#include "common/lib/framework/xml/Node.h"

namespace Korvath::XML {

class NodeImpl : public Node {
public:
    Korvath::Util::WeakPtr<Node> getParentNode() const override;
    NodePtr getNextSibling() const override;
    NodePtr getPreviousSibling() const override;
    NodePtr getNextSiblingNamed(const String& name) const override;
    NodePtr getNextSiblingNamedNS(const String& name, const String& namespaceURI) const override;
    NodePtr getPreviousSiblingNamed(const String& name) const override;
    NodePtr getPreviousSiblingNamedNS(const String& name, const String& namespaceURI) const override;

    String getNamespaceURI() const override;
    String getLocalName() const override;
    void setNamespaceURI(const String& namespaceURI) override;

    NodeSequence getChildNodes() const override;
    NodeSequence getChildNodesNamed(const String& name) const override;
    NodeSequence getChildNodesNamedNS(const String& name, const String& namespaceURI) const override;
    NodePtr getFirstChild() const override;
    NodePtr getFirstChildNamed(const String& name) const override;
    NodePtr getFirstChildNamedNS(const String& name, const String& namespaceURI) const override;
    NodePtr getLastChild() const override;
    void setChildNodes(const NodeSequence& children) override;
    void removeChild(NodePtr child) override;
    void appendChild(NodePtr child) override;
    void removeChildren() override;
    void removeChildren(const NodeSequence& children) override;
    void appendChildren(const NodeSequence& children) override;

    String getAttribute(const String& name) const override;
    Attribute getAttributeNode(const String& name) const override;
    Attribute getAttributeNodeNS(const String& name, const String& namespaceURI) const override;
    AttributeSequence getAttributes() const override;
    void setAttributes(const AttributeSequence& attributes) override;
    void appendAttribute(const Attribute& attribute) override;
    void removeAttribute(const String& name) override;
    void removeAttributeNS(const String& name, const String& namespaceURI) override;
    void removeAttributes(const AttributeSequence& attributes) override;
    void appendAttributes(const AttributeSequence& attributes) override;

    virtual NodePtr getChildByIndex(int32_t index) const;

    // Stores the parent link; the index is kept only while that parent lives, else it becomes -1.
    void setParent(int32_t index, const Korvath::Util::WeakPtr<Node>& parent);
    int32_t getIndex() const { return index_; }
    const Korvath::Util::WeakPtr<Node>& selfLink() const { return self_; }

protected:
    NodeImpl() = default;
    NodeImpl(const NodeImpl&) = delete;
    NodeImpl& operator=(const NodeImpl&) = delete;

    // Wraps a new node in its owning SmartPtr and sets its self link from it.
    template <typename Kind>
    static NodePtr adopt(Kind* node) {
        NodePtr owner(node);
        node->self_ = Korvath::Util::WeakPtr<Node>(owner);
        return owner;
    }

    [[noreturn]] static void throwBadOperation(const char16_t* operation, int line);

private:
    NodePtr sibling(int32_t offset) const;

    // Destroyed in reverse order: the self link first, then the parent link.
    Korvath::Util::WeakPtr<Node> parent_;
    Korvath::Util::WeakPtr<Node> self_;
    int32_t index_ = -1;
};

// The NodeImpl behind a node of the model (every kind derives from it).
NodeImpl& implOf(const NodePtr& node);

}  // namespace Korvath::XML
