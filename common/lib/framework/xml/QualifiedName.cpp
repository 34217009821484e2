/*
 * Cuts a possibly prefixed name into prefix and local part, so that namespace searches can compare
 * local names alone.
 */
#include "common/lib/framework/xml/QualifiedName.h"

namespace Korvath::XML {
using Korvath::Util::String;

void splitQualifiedName(const String& qualifiedName, String& prefix, String& localPart) {
    const int colon = qualifiedName.find(u':');
    if (colon == Korvath::Util::npos) {
        prefix = String();
        localPart = qualifiedName;
        return;
    }
    // "a:b:c" gives "a" and "b:c", as just the first colon counts.
    prefix = qualifiedName.substring(0, colon);
    localPart = qualifiedName.substring(colon + 1);
}

String localPartOf(const String& qualifiedName) {
    String prefix, local;
    splitQualifiedName(qualifiedName, prefix, local);
    return local;
}

}  // namespace Korvath::XML
