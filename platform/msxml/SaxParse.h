#pragma once
// One parse of UTF-16 text with expat, delivering SAX events to a content handler (which may be null).
#include <cstddef>
#include "platform/msxml/Sax.h"

namespace platform::msxml {
// S_OK, the failure a handler returned (which ends the parse), XML_E_NOT_WELL_FORMED, or E_OUTOFMEMORY.
HRESULT parseText(const char16_t* text, size_t length, ISAXContentHandler* handler);
}  // namespace platform::msxml
