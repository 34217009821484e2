#pragma once
// An element: the child list of RootNode plus a qualified name, attributes and a namespace URI. The prefix
// is only part of the name; namespace declarations are ordinary entries of attribute lists.
#include <vector>

#include "common/lib/framework/xml/RootNode.h"

namespace Korvath::XML {

class ElementNode : public RootNode {
public:
    static NodePtr create();

    int32_t getNodeType() const override { return ELEMENT_NODE; }
    String getNodeValue() const override { return qualifiedName_; }
    void setNodeValue(const String& value) override { qualifiedName_ = value; }
    String getLocalName() const override;
    String getNamespaceURI() const override { return namespaceURI_; }
    void setNamespaceURI(const String& namespaceURI) override { namespaceURI_ = namespaceURI; }
    NodePtr clone(bool withInScopeNamespaces) const override;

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

    String toString(int32_t indent) const override;
    String toCanonicalString(bool withInScopeNamespaces, int32_t withComments) const override;

    // The namespace declarations among the attributes, in list order.
    std::vector<Attribute> namespaceDeclarations() const;
    const std::vector<Attribute>& attributes() const { return attributes_; }

private:
    ElementNode() = default;

    String qualifiedName_;
    std::vector<Attribute> attributes_;
    String namespaceURI_;
};

// Replaces the attribute with the same identity in place, or appends.
void setOrAppendAttribute(std::vector<Attribute>& list, const Attribute& attribute);

// Extends `list` with the declarations in scope from the element ancestors, starting at `start`, keeping
// for every prefix only its first declaration (the element's own, else the nearest ancestor's).
void collectInScopeNamespaces(std::vector<Attribute>& list, const Korvath::Util::WeakPtr<Node>& start);

}  // namespace Korvath::XML
