#pragma once
// The printed forms that are part of the wire format: rapidxml's default printer (tab indentation, a line
// feed after every node, no declaration), always followed by one zero byte.
#include <optional>
#include <string>
#include <string_view>

#include "project/xol/control/qivprotocol/XmlDocument.h"

namespace Korvath::QivProtocol {

// The whole document and one zero byte.
std::string printDocumentText(const XmlDocument& document);

// One node at indentation 0, with its line feed, and one zero byte.
std::string printNodeText(const XmlNode& node);

// What a token signature covers: under the root (the first top-level element called rootName, or the
// first top-level node when rootName is null; missing: "<root> tag is missing."), every child except
// "signature" when the root has a "protocol" child, else only the main element; each printed at
// indentation 0, then one zero byte.
std::string signedDataText(XmlDocument& document, const char* rootName, const char* mainName);

// printDocumentText put together from the document's signed data (signedDataText without its zero byte),
// taken while the root's children other than "signature" stood as they stand now: those children's text
// is the signed text one level deeper, so it is not printed again. Nothing when the document is not of the
// shape where that holds (a root "protocol" child, the "signature" children last, only elements and text
// below, no line feed in any text or attribute); the caller then prints the document.
std::optional<std::string> documentTextFromSignedData(const XmlDocument& document, const char* rootName,
                                                      std::string_view signedText);

}  // namespace Korvath::QivProtocol
