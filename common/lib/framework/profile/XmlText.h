#pragma once
// What an XML settings file can hold: element names and character data that XML 1.0 accepts (names
// without a colon, which namespace processing would take for an unbound prefix).
#include "common/lib/framework/util/String.h"

namespace Korvath::XML {

bool isXmlName(const Korvath::Util::String& name);
bool isXmlCharData(const Korvath::Util::String& text);

}  // namespace Korvath::XML
