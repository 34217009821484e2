/*
 * Turns parser events into a tree by keeping the open nodes on a stack with the document at the
 * bottom; new content goes to the node on top. Prefix mappings must arrive before the start of the
 * element that carries them: each one saves the scope in force, and the resulting declarations
 * wait until startElement adds them to its attributes. Each endPrefixMapping brings back one saved
 * scope, so starts and ends have to pair up. The output methods put an XML declaration in front
 * where the tree does not begin with one.
 */
#include "common/lib/framework/xml/SAXPull.h"

#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/xml/ElementNode.h"
#include "common/lib/framework/xml/RootNode.h"
#include "common/lib/framework/xml/TextNode.h"

namespace Korvath::XML {
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

namespace {
const char16_t kDeclaration[] = u"<?xml version=\"1.0\"?>\n";

// The front-ends deliver balanced events; an end without its start would pop the document itself.
[[noreturn]] void throwUnbalanced(const char16_t* function, int line) {
    throw Korvath::Util::DebugException(String(u"Parser events out of balance: an end without its start"),
                                        String(function), line, String(u"saxpull"));
}
}  // namespace

SmartPtr<SAXPull> SAXPull::create() { return SelfReferencingClass<SAXPull>::create(); }

SAXPull::SAXPull() { clear(); }

SmartPtr<ICallbacks> SAXPull::newDocument() {
    // The callbacks returned are this same builder, so starting another parse drops the builder's
    // hold on the previous document.
    clear();
    return SmartPtr<ICallbacks>(self());
}

void SAXPull::clear() {
    root_ = RootNode::create();
    nodeStack_.assign(1, root_);
    pendingDeclarations_.clear();
    scopeStack_.clear();
    scope_.clear();
    // This base entry is never popped; a stack of size one therefore means that no mapping is
    // open.
    scopeStack_.push_back(scope_);
}

void SAXPull::startPrefixMapping(const String& prefix, const String& namespaceURI) {
    String name;
    if (prefix.is_empty()) {
        name = String(u"xmlns");
        if (namespaceURI.is_empty()) {
            // Undeclaring the default namespace means something only when one is in force.
            const String* defaultURI = nullptr;
            // The map is keyed by URI, so finding the default namespace takes a search for the
            // empty prefix.
            for (const auto& [uri, p] : scope_) {
                if (p.is_empty()) {
                    defaultURI = &uri;
                    break;
                }
            }
            if (!defaultURI || defaultURI->is_empty()) {
                // Nothing changes, yet the scope is saved, because the matching endPrefixMapping
                // pops an entry in any case.
                scopeStack_.push_back(scope_);
                return;
            }
        }
    } else if (prefix == String(u"xml") && namespaceURI == xmlNamespaceURI()) {
        // The xml prefix is bound by the namespace standard itself and needs no declaration
        // attribute.
        scopeStack_.push_back(scope_);
        return;
    } else {
        name = String(u"xmlns:") + prefix;
    }
    // A URI already bound to this very prefix gets no second declaration.
    const auto bound = scope_.find(namespaceURI);
    if (bound == scope_.end() || !(bound->second == prefix))
        pendingDeclarations_.emplace_back(name, namespaceURI, xmlnsNamespaceURI());
    // Saved before the new binding goes in, so that the matching end restores the scope without
    // it.
    scopeStack_.push_back(scope_);
    scope_[namespaceURI] = prefix;
}

void SAXPull::endPrefixMapping(const String&) {
    if (scopeStack_.size() <= 1) throwUnbalanced(u"SAXPull::endPrefixMapping()", __LINE__);
    scope_ = std::move(scopeStack_.back());
    scopeStack_.pop_back();
}

Attribute SAXPull::resolve(const Attribute& a) const {
    // Declarations already have their final name, and a plain "xmlns" has no colon by which the
    // next test would spot it.
    if (a.namespaceURI == xmlnsNamespaceURI()) return a;
    if (a.namespaceURI.is_empty() || a.name.find(u':') != Korvath::Util::npos) return a;
    const auto bound = scope_.find(a.namespaceURI);
    Attribute resolved = a;
    if (bound != scope_.end()) {
        // With "urn:x" bound to "a", the attribute "id" becomes "a:id".
        if (!bound->second.is_empty()) resolved.name = bound->second + String(u":") + a.name;
    } else if (a.namespaceURI == xmlNamespaceURI()) {
        // startPrefixMapping leaves the xml prefix out of the scope, so it needs its own case
        // here.
        resolved.name = String(u"xml:") + a.name;
    }
    return resolved;
}

void SAXPull::startElement(const String& namespaceURI, const String& localName, const String& qualifiedName,
                           const std::vector<Attribute>& attributes) {
    std::vector<Attribute> all = attributes;
    all.insert(all.end(), pendingDeclarations_.begin(), pendingDeclarations_.end());
    // Cleared at once, or the next element would repeat these declarations.
    pendingDeclarations_.clear();

    NodePtr element = ElementNode::create();
    String value = localName;
    if (!namespaceURI.is_empty()) {
        // A reported qualified name wins. Otherwise the scope supplies the prefix: "b" in "urn:x"
        // bound to "a" becomes "a:b", and under a default binding stays "b".
        if (!qualifiedName.is_empty()) {
            value = qualifiedName;
        } else {
            const auto bound = scope_.find(namespaceURI);
            if (bound != scope_.end() && !bound->second.is_empty())
                value = bound->second + String(u":") + localName;
        }
    }
    element->setNodeValue(value);
    element->setNamespaceURI(namespaceURI);
    for (const Attribute& a : all) element->appendAttribute(resolve(a));

    // Appended before the push, while the stack top is still the parent, and while the element is
    // empty, so the cycle check visits one node.
    nodeStack_.back()->appendChild(element);
    nodeStack_.push_back(element);
}

void SAXPull::endElement(const String&, const String&, const String&) {
    // The document must stay at the bottom, as the other events use the stack top unchecked.
    if (nodeStack_.size() <= 1) throwUnbalanced(u"SAXPull::endElement()", __LINE__);
    nodeStack_.pop_back();
}

void SAXPull::characters(const String& text) {
    const NodePtr& parent = nodeStack_.back();
    const NodePtr last = parent->getLastChild();
    // Parsers may deliver one run of text in pieces: "ab" followed by "cd" ends up as a single
    // node "abcd".
    if (last && last->getNodeType() == TEXT_NODE) {
        last->setNodeValue(last->getNodeValue() + text);
        return;
    }
    NodePtr node = TextNode::create();
    node->setNodeValue(text);
    parent->appendChild(node);
}

void SAXPull::processingInstruction(const String& target, const String& data) {
    String value = target;
    if (!data.is_empty()) {
        value.append(u' ');
        value.append(data);
    }
    NodePtr node = PINode::create();
    node->setNodeValue(value);
    nodeStack_.back()->appendChild(node);
}

void SAXPull::comment(const String& text) {
    NodePtr node = CommentNode::create();
    node->setNodeValue(text);
    nodeStack_.back()->appendChild(node);
}

bool SAXPull::beginsWithDeclaration() const {
    const NodePtr first = root_->getFirstChild();
    if (!first || first->getNodeType() != PI_NODE) return false;
    const String value = first->getNodeValue();
    // The space after "xml" keeps an instruction such as "xml-stylesheet" from passing as the
    // declaration.
    return value.length() >= 4 && value.compare(4, u"xml ", 4) == 0;
}

void SAXPull::toString(String& out) const {
    const String text = root_->toString(0);
    if (beginsWithDeclaration()) {
        out = text;
        return;
    }
    out = String(kDeclaration) + text;
}

void SAXPull::toCanonicalString(String& out, bool omitDeclaration, int withComments) const {
    if (!omitDeclaration) {
        const String text = root_->toCanonicalString(true, withComments);
        out = beginsWithDeclaration() ? text : String(kDeclaration) + text;
        return;
    }
    if (beginsWithDeclaration()) {
        // The declaration is removed from a clone, so writing the text leaves the document itself
        // unchanged.
        NodePtr copy = root_->clone(false);
        copy->removeChild(copy->getFirstChild());
        out = copy->toCanonicalString(true, withComments);
        return;
    }
    out = root_->toCanonicalString(true, withComments);
}

}  // namespace Korvath::XML
