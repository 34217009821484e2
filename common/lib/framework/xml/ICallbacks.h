#pragma once
// What a parser front-end tells the document builder, in document order: an element's prefix mappings,
// its start, its content, its end, then the ends of its prefix mappings.
#include <vector>

#include "common/lib/framework/util/String.h"
#include "common/lib/framework/xml/Attribute.h"

namespace Korvath::XML {

class ICallbacks {
public:
    using String = Korvath::Util::String;

    virtual ~ICallbacks() = default;
    // qualifiedName may be empty: the builder then rebuilds the prefix from the mappings in scope.
    virtual void startElement(const String& namespaceURI, const String& localName, const String& qualifiedName,
                              const std::vector<Attribute>& attributes) = 0;
    virtual void endElement(const String& namespaceURI, const String& localName, const String& qualifiedName) = 0;
    // An empty prefix is the default namespace; an empty URI an undeclaration.
    virtual void startPrefixMapping(const String& prefix, const String& namespaceURI) = 0;
    virtual void endPrefixMapping(const String& prefix) = 0;
    virtual void processingInstruction(const String& target, const String& data) = 0;
    virtual void comment(const String& text) = 0;
    virtual void characters(const String& text) = 0;
};

}  // namespace Korvath::XML
