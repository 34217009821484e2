#pragma once
// The leaves of a tree: character data, comments and processing instructions. They hold a value and
// nothing else.
#include "common/lib/framework/xml/NodeImpl.h"

namespace Korvath::XML {

class TextNode : public NodeImpl {
public:
    static NodePtr create();

    int32_t getNodeType() const override { return TEXT_NODE; }
    String getNodeValue() const override { return value_; }
    void setNodeValue(const String& value) override { value_ = value; }
    NodePtr clone(bool withInScopeNamespaces) const override;
    String toString(int32_t indent) const override;
    String toCanonicalString(bool withInScopeNamespaces, int32_t withComments) const override;

protected:
    TextNode() = default;

    // A comment's or instruction's canonical text placed by its parent: before the document element it
    // is followed by a line feed, after it preceded by one, inside an element it stands alone.
    String placedInDocument(const String& text) const;

private:
    String value_;
};

// Value: the comment text without its markers.
class CommentNode : public TextNode {
public:
    static NodePtr create();

    int32_t getNodeType() const override { return COMMENT_NODE; }
    NodePtr clone(bool withInScopeNamespaces) const override;
    String toString(int32_t indent) const override;
    String toCanonicalString(bool withInScopeNamespaces, int32_t withComments) const override;

private:
    CommentNode() = default;
};

// Value: the target, then one space and the data when there is data.
class PINode : public TextNode {
public:
    static NodePtr create();

    int32_t getNodeType() const override { return PI_NODE; }
    NodePtr clone(bool withInScopeNamespaces) const override;
    String toString(int32_t indent) const override;
    String toCanonicalString(bool withInScopeNamespaces, int32_t withComments) const override;

private:
    PINode() = default;
};

}  // namespace Korvath::XML
