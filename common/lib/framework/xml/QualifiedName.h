#pragma once
#include "common/lib/framework/util/String.h"

namespace Korvath::XML {

// Splits at the first ':'; without one the prefix is empty and the local part is the whole name.
void splitQualifiedName(const Korvath::Util::String& qualifiedName, Korvath::Util::String& prefix,
                        Korvath::Util::String& localPart);

// The local part alone.
Korvath::Util::String localPartOf(const Korvath::Util::String& qualifiedName);

}  // namespace Korvath::XML
