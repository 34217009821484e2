#pragma once
// Base of every token builder and of the token reader: the token's text and the data its signature covers.
#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/qivprotocol/XmlDocument.h"

namespace Korvath::QivProtocol {

class SignedTokenPrinter {
public:
    virtual ~SignedTokenPrinter() = default;
    virtual XmlDocument& xmlDocument() = 0;
    virtual const char* rootElementName() const = 0;
    virtual const char* mainElementName() const = 0;

    // The whole document, printed, and one zero byte.
    void print(Meridane::Util::ByteBuffer& out);
    // The bytes the token's signature covers.
    void signedData(Meridane::Util::ByteBuffer& out);
    // print, for a caller that took signedData (given here) and since changed only "signature" elements:
    // the signed elements' text is reused where the document's shape lets it be.
    void printAfterSignedData(const Meridane::Util::ByteBuffer& signedData, Meridane::Util::ByteBuffer& out);
};

// The bytes a signature covers (see signedDataText), into out. Throws rapidxml::parse_error when the
// document has no root of that name.
void signedData(XmlDocument& document, Meridane::Util::ByteBuffer& out, const char* rootName, const char* mainName);

// A ByteBuffer holding the bytes of text.
Meridane::Util::ByteBuffer toByteBuffer(const std::string& text);

}  // namespace Korvath::QivProtocol
