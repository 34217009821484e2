/*
 * Implements an element's attribute list and its cloning. Lookups and single removals act on the
 * first match in list order, while additions go through setOrAppendAttribute, which looks for an
 * entry with the same local name and URI first. Declarations share that list, so gathering the
 * namespaces in scope means filtering it here and in each ancestor reached through the parent
 * links.
 */
#include "common/lib/framework/xml/ElementNode.h"

#include <algorithm>

#include "common/lib/framework/xml/QualifiedName.h"

namespace Korvath::XML {
using Korvath::Util::sequence;
using Korvath::Util::String;
using Korvath::Util::WeakPtr;

NodePtr ElementNode::create() { return adopt(new ElementNode()); }

String ElementNode::getLocalName() const { return localPartOf(qualifiedName_); }

NodePtr ElementNode::clone(bool withInScopeNamespaces) const {
    auto* copy = new ElementNode();
    // The smart pointer takes the new element before the copying starts, so an exception further
    // down does not leak it.
    NodePtr owner = adopt(copy);
    cloneChildrenInto(*copy);
    copy->qualifiedName_ = qualifiedName_;
    copy->attributes_ = attributes_;
    copy->namespaceURI_ = namespaceURI_;
    // Starts at the parent because the element's own declarations were copied just above. They
    // stand first in the list and so win over inherited ones with the same prefix.
    if (withInScopeNamespaces) collectInScopeNamespaces(copy->attributes_, getParentNode());
    return owner;
}

namespace {
// The result points into the list and is valid only until the list changes; the callers copy from
// it at once.
template <typename Match>
const Attribute* findFirst(const std::vector<Attribute>& list, Match match) {
    auto it = std::find_if(list.begin(), list.end(), match);
    return it == list.end() ? nullptr : &*it;
}
}  // namespace

String ElementNode::getAttribute(const String& name) const {
    const Attribute* a = findFirst(attributes_, [&](const Attribute& x) { return x.matchesName(name); });
    // A missing attribute and one with an empty value look the same here. getAttributeNode can
    // tell them apart, since a missing one has an empty name too.
    return a ? a->value : String();
}

Attribute ElementNode::getAttributeNode(const String& name) const {
    const Attribute* a = findFirst(attributes_, [&](const Attribute& x) { return x.matchesName(name); });
    return a ? *a : Attribute();
}

Attribute ElementNode::getAttributeNodeNS(const String& name, const String& namespaceURI) const {
    const Attribute* a =
        findFirst(attributes_, [&](const Attribute& x) { return x.matchesNameNS(name, namespaceURI); });
    return a ? *a : Attribute();
}

AttributeSequence ElementNode::getAttributes() const { return sequence<Attribute>::copyOf(attributes_); }

// The whole entry is overwritten, prefix included: with a:x in namespace U present, adding b:x in
// U leaves one entry, b:x, at the old position.
void setOrAppendAttribute(std::vector<Attribute>& list, const Attribute& attribute) {
    for (Attribute& a : list) {
        if (a.sameAttribute(attribute)) {
            a = attribute;
            return;
        }
    }
    list.push_back(attribute);
}

void ElementNode::appendAttribute(const Attribute& attribute) { setOrAppendAttribute(attributes_, attribute); }

void ElementNode::setAttributes(const AttributeSequence& attributes) {
    // Built aside and swapped in at the end, so an exception while reading the sequence leaves the
    // old attributes untouched. Duplicates in the sequence collapse to the last value at the first
    // one's position.
    std::vector<Attribute> list;
    for (const Attribute& a : sequence<Attribute>(attributes).elements()) setOrAppendAttribute(list, a);
    attributes_.swap(list);
}

void ElementNode::appendAttributes(const AttributeSequence& attributes) {
    std::vector<Attribute> list = attributes_;
    for (const Attribute& a : sequence<Attribute>(attributes).elements()) setOrAppendAttribute(list, a);
    attributes_.swap(list);
}

void ElementNode::removeAttribute(const String& name) {
    auto it = std::find_if(attributes_.begin(), attributes_.end(),
                           [&](const Attribute& x) { return x.matchesName(name); });
    if (it != attributes_.end()) attributes_.erase(it);
}

void ElementNode::removeAttributeNS(const String& name, const String& namespaceURI) {
    auto it = std::find_if(attributes_.begin(), attributes_.end(),
                           [&](const Attribute& x) { return x.matchesNameNS(name, namespaceURI); });
    if (it != attributes_.end()) attributes_.erase(it);
}

void ElementNode::removeAttributes(const AttributeSequence& attributes) {
    // Copied before erasing, so the entries to compare with do not change while attributes_
    // shrinks.
    const std::vector<Attribute> gone = sequence<Attribute>(attributes).elements();
    std::erase_if(attributes_, [&](const Attribute& a) {
        return std::any_of(gone.begin(), gone.end(), [&](const Attribute& g) { return a.sameAttribute(g); });
    });
}

std::vector<Attribute> ElementNode::namespaceDeclarations() const {
    std::vector<Attribute> out;
    for (const Attribute& a : attributes_)
        if (a.isNamespaceDeclaration()) out.push_back(a);
    return out;
}

void collectInScopeNamespaces(std::vector<Attribute>& list, const WeakPtr<Node>& start) {
    WeakPtr<Node> link = start;
    while (!link.is_null() && !link.expired()) {
        NodePtr node(link);
        const auto* element = dynamic_cast<const ElementNode*>(node.get());
        // The climb ends at the first ancestor that is not an element, such as the root node.
        if (!element || node->getNodeType() != ELEMENT_NODE) break;
        for (const Attribute& d : element->namespaceDeclarations()) list.push_back(d);
        link = node->getParentNode();
    }
    // The list runs from the element outwards, so erasing later entries with the same prefix keeps
    // the nearest. With own p=A, parent p=B and q=C, the result is p=A, q=C. An own empty default
    // declaration likewise hides an inherited default.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].isNamespaceDeclaration()) continue;
        const String prefix = list[i].declaredPrefix();
        auto later = std::remove_if(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end(),
                                    [&](const Attribute& a) {
                                        return a.isNamespaceDeclaration() && a.declaredPrefix() == prefix;
                                    });
        list.erase(later, list.end());
    }
}

}  // namespace Korvath::XML
