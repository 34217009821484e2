#pragma once
// The reader object behind CLSID_SAXXMLReader60.
#include "platform/msxml/Com.h"

namespace platform::msxml {
// A new reader with one reference, or null when memory runs out.
IUnknown* newSaxReader();
}  // namespace platform::msxml
