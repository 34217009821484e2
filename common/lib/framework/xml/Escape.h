#pragma once
// Escaping of character data and attribute values for the indented (canonical = false) and the
// canonical text forms.
#include "common/lib/framework/util/String.h"

namespace Korvath::XML {

Korvath::Util::String escapeText(const Korvath::Util::String& text, bool canonical);
Korvath::Util::String escapeAttributeValue(const Korvath::Util::String& value, bool canonical);

}  // namespace Korvath::XML
