#include "project/xol/control/qivprotocol/SignedTokenPrinter.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "project/xol/control/qivprotocol/XmlPrint.h"

namespace Korvath::QivProtocol {

Meridane::Util::ByteBuffer toByteBuffer(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("token too large");
    return Meridane::Util::ByteBuffer(text.data(), static_cast<int>(text.size()));
}

void SignedTokenPrinter::print(Meridane::Util::ByteBuffer& out) {
    out = Meridane::Util::ByteBuffer();
    out = toByteBuffer(printDocumentText(xmlDocument()));
}

void SignedTokenPrinter::signedData(Meridane::Util::ByteBuffer& out) {
    QivProtocol::signedData(xmlDocument(), out, rootElementName(), mainElementName());
}

void signedData(XmlDocument& document, Meridane::Util::ByteBuffer& out, const char* rootName, const char* mainName) {
    out = Meridane::Util::ByteBuffer();
    out = toByteBuffer(signedDataText(document, rootName, mainName));
}

}  // namespace Korvath::QivProtocol
