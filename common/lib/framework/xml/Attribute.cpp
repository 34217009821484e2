/*
 * Tells namespace declarations from ordinary attributes and compares attributes by identity. The
 * declaration test needs both the stored name and the reserved URI. localName depends on that
 * test, and the three matching methods depend on localName.
 */
#include "common/lib/framework/xml/Attribute.h"

#include "common/lib/framework/xml/QualifiedName.h"

namespace Korvath::XML {
using Korvath::Util::String;

const String& xmlnsNamespaceURI() {
    static const String uri(u"http://www.w3.org/2000/xmlns/");
    return uri;
}

const String& xmlNamespaceURI() {
    static const String uri(u"http://www.w3.org/XML/1998/namespace");
    return uri;
}

namespace {
bool hasDeclarationName(const String& name) {
    static const char16_t kPrefix[] = u"xmlns:";
    if (name == String(u"xmlns")) return true;
    return name.length() >= 6 && name.compare(6, kPrefix, 6) == 0;
}
}  // namespace

bool Attribute::isNamespaceDeclaration() const {
    return hasDeclarationName(name) && namespaceURI == xmlnsNamespaceURI();
}

String Attribute::declaredPrefix() const {
    // "xmlns:" has six characters, so "xmlns:p" gives "p" while "xmlns", with five, gives the
    // empty prefix.
    if (name.length() <= 6) return String();
    return name.substring(6);
}

String Attribute::localName() const {
    // Keeping the whole name stops a lookup of "p" from finding the declaration "xmlns:p".
    if (isNamespaceDeclaration()) return name;
    return localPartOf(name);
}

bool Attribute::sameAttribute(const Attribute& other) const {
    return localName() == other.localName() && namespaceURI == other.namespaceURI;
}

bool Attribute::matchesName(const String& n) const { return name == n || localName() == n; }

bool Attribute::matchesNameNS(const String& n, const String& uri) const {
    return localName() == localPartOf(n) && namespaceURI == uri;
}

}  // namespace Korvath::XML
