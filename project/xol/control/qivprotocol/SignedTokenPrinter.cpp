/*
 * Turns a token's XML document into its printed bytes or into the bytes its signature covers, both
 * passing through toByteBuffer.
 */
#include "project/xol/control/qivprotocol/SignedTokenPrinter.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "project/xol/control/qivprotocol/XmlPrint.h"

namespace Korvath::QivProtocol {

Meridane::Util::ByteBuffer toByteBuffer(const std::string& text) {
    // ByteBuffer takes its length as an int, so a text above 2147483647 bytes is refused before
    // the cast could spoil its size.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("token too large");
    return Meridane::Util::ByteBuffer(text.data(), static_cast<int>(text.size()));
}

void SignedTokenPrinter::print(Meridane::Util::ByteBuffer& out) {
    out = Meridane::Util::ByteBuffer();
    out = toByteBuffer(printDocumentText(xmlDocument()));
}

void SignedTokenPrinter::printAfterSignedData(const Meridane::Util::ByteBuffer& signedData,
                                              Meridane::Util::ByteBuffer& out) {
    // The signed data ends in its zero byte.
    std::string_view signedText;
    // A buffer that is empty or lacks the final zero leaves signedText empty. The 5 bytes of
    // "<a/>" and its zero give a view of 4 characters into signedData, with no copy.
    if (!signedData.empty() && signedData.data()[signedData.size() - 1] == 0)
        signedText = std::string_view(reinterpret_cast<const char*>(signedData.data()),
                                      static_cast<std::size_t>(signedData.size() - 1));
    if (auto text = documentTextFromSignedData(xmlDocument(), rootElementName(), signedText)) {
        out = Meridane::Util::ByteBuffer();
        out = toByteBuffer(*text);
        return;
    }
    print(out);
}

void SignedTokenPrinter::signedData(Meridane::Util::ByteBuffer& out) {
    // The qualifier is needed because the member of the same name hides the free function.
    QivProtocol::signedData(xmlDocument(), out, rootElementName(), mainElementName());
}

void signedData(XmlDocument& document, Meridane::Util::ByteBuffer& out, const char* rootName, const char* mainName) {
    out = Meridane::Util::ByteBuffer();
    out = toByteBuffer(signedDataText(document, rootName, mainName));
}

}  // namespace Korvath::QivProtocol
