// Text output of elements: the indented form, and the canonical form with sorted attributes.
#include <algorithm>

#include "common/lib/framework/xml/ElementNode.h"
#include "common/lib/framework/xml/Escape.h"

namespace Korvath::XML {
using Korvath::Util::String;

namespace {
const String kCRLF(u"\r\n");

String spaces(int32_t n) {
    String s;
    if (n > 0) s.fill_spaces(n);
    return s;
}

bool isElement(const NodePtr& n) { return n && n->getNodeType() == ELEMENT_NODE; }

void appendAttributeText(String& out, const Attribute& a, bool canonical) {
    out.append(u' ');
    out.append(a.name);
    out.append(String(u"=\""));
    out.append(escapeAttributeValue(a.value, canonical));
    out.append(u'"');
}
}  // namespace

// Each side of the element is decided separately: white space is added where the neighbour is an
// element or missing, and left out beside text, where it would become content. For a lone child b
// in a at indent 0, the output is the start tag of a, a line break, two spaces, b, a line break,
// the end tag of a and a line break.
String ElementNode::toString(int32_t indent) const {
    String out;
    const NodePtr previous = getPreviousSibling();
    if (!previous || isElement(previous)) out.append(spaces(indent));
    out.append(u'<');
    out.append(qualifiedName_);
    for (const Attribute& a : attributes_) appendAttributeText(out, a, false);
    const std::vector<NodePtr>& kids = children();
    if (kids.empty()) {
        out.append(String(u"/>"));
    } else {
        out.append(u'>');
        // A child writes its indent but not the line break before it, so the parent supplies that
        // one.
        if (isElement(kids.front())) out.append(kCRLF);
        for (const NodePtr& c : kids) out.append(c.checked_get()->toString(indent + 2));
        // A last child that is an element has already ended its line, so the end tag needs its own
        // indent; after text it follows directly.
        if (isElement(kids.back())) out.append(spaces(indent));
        out.append(String(u"</"));
        out.append(qualifiedName_);
        out.append(u'>');
    }
    const NodePtr next = getNextSibling();
    if (!next || isElement(next)) out.append(kCRLF);
    return out;
}

String ElementNode::toCanonicalString(bool withInScopeNamespaces, int32_t withComments) const {
    String out(u"<");
    out.append(qualifiedName_);

    // A copy, so inherited declarations reach the output without becoming attributes of this
    // element.
    std::vector<Attribute> all = attributes_;
    if (withInScopeNamespaces) collectInScopeNamespaces(all, getParentNode());
    std::vector<Attribute> declarations, ordinary;
    for (const Attribute& a : all) (a.isNamespaceDeclaration() ? declarations : ordinary).push_back(a);

    // The URI decides before the local name, and the prefix plays no part. Attributes without a
    // namespace have an empty URI and come first.
    std::sort(ordinary.begin(), ordinary.end(), [](const Attribute& x, const Attribute& y) {
        const int byURI = x.namespaceURI.compare(y.namespaceURI);
        if (byURI != 0) return byURI < 0;
        return x.localName().compare(y.localName()) < 0;
    });
    const String xmlns(u"xmlns");
    std::sort(declarations.begin(), declarations.end(), [&](const Attribute& x, const Attribute& y) {
        const bool xDefault = x.name == xmlns, yDefault = y.name == xmlns;
        // The default declaration goes ahead of the prefixed ones, giving for example xmlns,
        // xmlns:a, xmlns:b.
        if (xDefault != yDefault) return xDefault;
        return x.name.compare(y.name) < 0;
    });
    for (const Attribute& a : declarations) appendAttributeText(out, a, true);
    for (const Attribute& a : ordinary) appendAttributeText(out, a, true);

    // Canonical form has no short empty tag, so an element without children still gets a start and
    // an end tag.
    out.append(u'>');
    // Children get false because this start tag already carries the inherited declarations; true
    // would repeat them at each child.
    for (const NodePtr& c : children()) out.append(c.checked_get()->toCanonicalString(false, withComments));
    out.append(String(u"</"));
    out.append(qualifiedName_);
    out.append(u'>');
    return out;
}

}  // namespace Korvath::XML
