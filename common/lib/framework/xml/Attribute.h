#pragma once
// One attribute as the document model exchanges it: the name as stored (with its prefix, or "xmlns" /
// "xmlns:p" for a namespace declaration), the unescaped value and the namespace URI.
#include "common/lib/framework/util/String.h"

namespace Korvath::XML {

// The namespace name reserved for namespace declarations, and the one bound to the prefix xml.
const Korvath::Util::String& xmlnsNamespaceURI();
const Korvath::Util::String& xmlNamespaceURI();

struct Attribute {
    Korvath::Util::String name;
    Korvath::Util::String value;
    Korvath::Util::String namespaceURI;

    Attribute() = default;
    Attribute(const Korvath::Util::String& name_, const Korvath::Util::String& value_,
              const Korvath::Util::String& namespaceURI_)
        : name(name_), value(value_), namespaceURI(namespaceURI_) {}

    // "xmlns" or "xmlns:..." in the reserved namespace; the same name elsewhere is an ordinary attribute.
    bool isNamespaceDeclaration() const;
    // Empty for the default namespace; asked only of declarations.
    Korvath::Util::String declaredPrefix() const;
    // A declaration's whole name; otherwise the part after the first ':'.
    Korvath::Util::String localName() const;
    // Same local name and namespace URI; value and prefix do not count.
    bool sameAttribute(const Attribute& other) const;
    // Stored name equal to `name`, or else local name equal to it.
    bool matchesName(const Korvath::Util::String& name) const;
    // Local name equal to the local part of `name`, and the same namespace URI.
    bool matchesNameNS(const Korvath::Util::String& name, const Korvath::Util::String& uri) const;
};

}  // namespace Korvath::XML
