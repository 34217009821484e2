/*
 * Creates, copies and writes the leaf nodes. Text is escaped on output, while comments and
 * processing instructions are put between their delimiters as they are. In canonical form these
 * two also get a line feed when they stand directly under the document.
 */
#include "common/lib/framework/xml/TextNode.h"

#include "common/lib/framework/xml/Escape.h"

namespace Korvath::XML {
using Korvath::Util::String;

NodePtr TextNode::create() { return adopt(new TextNode()); }
NodePtr CommentNode::create() { return adopt(new CommentNode()); }
NodePtr PINode::create() { return adopt(new PINode()); }

namespace {
// The copy has no parent and index -1 until a child list takes it in.
NodePtr cloneWithValue(NodePtr fresh, const String& value) {
    fresh->setNodeValue(value);
    return fresh;
}
String wrapped(const char16_t* open, const String& value, const char16_t* close) {
    String s(open);
    s.append(value);
    s.append(String(close));
    return s;
}
}  // namespace

NodePtr TextNode::clone(bool) const { return cloneWithValue(TextNode::create(), value_); }
NodePtr CommentNode::clone(bool) const { return cloneWithValue(CommentNode::create(), getNodeValue()); }
NodePtr PINode::clone(bool) const { return cloneWithValue(PINode::create(), getNodeValue()); }

String TextNode::toString(int32_t) const { return escapeText(value_, false); }
String TextNode::toCanonicalString(bool, int32_t) const { return escapeText(value_, true); }

String CommentNode::toString(int32_t) const { return wrapped(u"<!--", getNodeValue(), u"-->"); }
String PINode::toString(int32_t) const { return wrapped(u"<?", getNodeValue(), u"?>\n"); }

String CommentNode::toCanonicalString(bool, int32_t withComments) const {
    // Returning before the placement step keeps a skipped comment from leaving a stray line feed.
    if (withComments == 0) return String();
    return placedInDocument(wrapped(u"<!--", getNodeValue(), u"-->"));
}

String PINode::toCanonicalString(bool, int32_t) const {
    return placedInDocument(wrapped(u"<?", getNodeValue(), u"?>"));
}

String TextNode::placedInDocument(const String& text) const {
    // A freed parent: StaleWeakPointerException; none at all: NullPointerDereferenceException.
    getParentNode().checked_get();
    const NodePtr parent(getParentNode());
    // Inside an element a line feed would become part of the content, so the markup goes out
    // unchanged.
    if (parent->getNodeType() != ROOT_NODE) return text;
    bool beforeDocumentElement = false;
    // An element among the later siblings means this node stands before the document element.
    for (NodePtr n = getNextSibling(); n; n = n->getNextSibling()) {
        if (n->getNodeType() == ELEMENT_NODE) {
            beforeDocumentElement = true;
            break;
        }
    }
    String out;
    // The line feed always falls on the side facing the document element: after the markup when it
    // precedes the element, before it when it follows.
    if (beforeDocumentElement) {
        out = text;
        out.append(u'\n');
    } else {
        out = String(u"\n");
        out.append(text);
    }
    return out;
}

}  // namespace Korvath::XML
