#pragma once
// Builds a document of the node model from parser events and gives it back as text. It turns prefix
// mappings into namespace-declaration attributes and, for parsers that report only URIs and local names,
// rebuilds the prefixed names.
#include <map>
#include <vector>

#include "common/lib/framework/util/SelfReferencingClass.h"
#include "common/lib/framework/xml/ICallbacks.h"
#include "common/lib/framework/xml/Node.h"

namespace Korvath::XML {

class SAXPull : public Korvath::Util::SelfReferencingClass<SAXPull>, public ICallbacks {
public:
    // A new builder with an empty document, bound to its SmartPtr.
    static Korvath::Util::SmartPtr<SAXPull> create();

    // Empties the document and hands out the callbacks for one parse.
    Korvath::Util::SmartPtr<ICallbacks> newDocument();
    // Starts a new, empty document; the old root is only released, so its holders keep an intact tree.
    void clear();
    NodePtr getRoot() const { return root_; }

    // The document text, with "<?xml version="1.0"?>" and a line feed in front unless it begins with one.
    void toString(String& out) const;
    void toCanonicalString(String& out, bool omitDeclaration, int withComments) const;

    void startElement(const String& namespaceURI, const String& localName, const String& qualifiedName,
                      const std::vector<Attribute>& attributes) override;
    void endElement(const String& namespaceURI, const String& localName, const String& qualifiedName) override;
    void startPrefixMapping(const String& prefix, const String& namespaceURI) override;
    void endPrefixMapping(const String& prefix) override;
    void processingInstruction(const String& target, const String& data) override;
    void comment(const String& text) override;
    void characters(const String& text) override;

private:
    friend class Korvath::Util::SelfReferencingClass<SAXPull>;
    SAXPull();

    // Namespace URI to prefix, ordered by URI; an empty prefix is the default namespace.
    using Scope = std::map<String, String>;

    bool beginsWithDeclaration() const;
    Attribute resolve(const Attribute& attribute) const;

    std::vector<NodePtr> nodeStack_;
    std::vector<Attribute> pendingDeclarations_;
    std::vector<Scope> scopeStack_;
    Scope scope_;
    NodePtr root_;
};

}  // namespace Korvath::XML
