#pragma once
// What an XML settings file can hold: element names and character data that XML 1.0 accepts (names
// without a colon, which namespace processing would take for an unbound prefix). Characters above U+FFFF
// are refused too: the file's reader cannot convert them, so a file holding one could not be read again.
#include "common/lib/framework/util/String.h"

namespace Korvath::XML {

bool isXmlName(const Korvath::Util::String& name);
bool isXmlCharData(const Korvath::Util::String& text);

}  // namespace Korvath::XML
