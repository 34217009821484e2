#pragma once
// Helpers of the XML model tests: readable text, small trees, and the catalog pointed at the language
// library of the output folder (the exceptions read their descriptions from it).
#include <string>

#include "common/lib/framework/util/String.h"
#include "common/lib/framework/xml/Node.h"

namespace xml_test {

std::string u8(const Korvath::Util::String& s);
Korvath::Util::String S(const char* utf8);

Korvath::XML::NodePtr element(const char* qualifiedName, const char* namespaceURI = "");
Korvath::XML::NodePtr text(const char* value);
Korvath::XML::NodePtr comment(const char* value);
Korvath::XML::NodePtr pi(const char* value);
Korvath::XML::Attribute attr(const char* name, const char* value, const char* namespaceURI = "");
// A declaration attribute: "xmlns" or "xmlns:prefix" in the reserved namespace.
Korvath::XML::Attribute xmlnsDecl(const char* prefix, const char* uri);

int32_t indexOf(const Korvath::XML::NodePtr& node);

}  // namespace xml_test
