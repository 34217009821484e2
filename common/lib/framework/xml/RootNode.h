#pragma once
// The document node: an ordered child list. ElementNode inherits the list operations unchanged.
#include <vector>

#include "common/lib/framework/xml/NodeImpl.h"

namespace Korvath::XML {

class RootNode : public NodeImpl {
public:
    static NodePtr create();

    int32_t getNodeType() const override { return ROOT_NODE; }
    String getNodeValue() const override;
    void setNodeValue(const String& value) override;
    NodePtr clone(bool withInScopeNamespaces) const override;

    NodeSequence getChildNodes() const override;
    NodeSequence getChildNodesNamed(const String& name) const override;
    NodeSequence getChildNodesNamedNS(const String& name, const String& namespaceURI) const override;
    NodePtr getFirstChild() const override;
    NodePtr getFirstChildNamed(const String& name) const override;
    NodePtr getFirstChildNamedNS(const String& name, const String& namespaceURI) const override;
    NodePtr getLastChild() const override;
    NodePtr getChildByIndex(int32_t index) const override;
    void setChildNodes(const NodeSequence& children) override;
    void removeChild(NodePtr child) override;
    void appendChild(NodePtr child) override;
    void removeChildren() override;
    void removeChildren(const NodeSequence& children) override;
    void appendChildren(const NodeSequence& children) override;

    String toString(int32_t indent) const override;
    String toCanonicalString(bool withInScopeNamespaces, int32_t withComments) const override;

    const std::vector<NodePtr>& children() const { return children_; }

protected:
    RootNode() = default;
    // Fills `target` (a fresh node of this kind or below) with clones of the children.
    void cloneChildrenInto(RootNode& target) const;

private:
    void renumber();
    // Refuses a node whose subtree holds this one: it would make the tree a cycle.
    void refuseCycle(const NodePtr& candidate, const char16_t* operation, int line) const;

    std::vector<NodePtr> children_;
};

}  // namespace Korvath::XML
