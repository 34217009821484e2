/*
 * Holds the XML tree of a token being built and the writer that knows its generation's protocol
 * and signature layout. Derived classes supply the root name and the initial tree; addProtocol and
 * addSignatureBlock then pass this builder to the writer, while the signature value and extensions
 * are put into the tree directly.
 */
#include "project/xol/control/qivprotocol/SignedTokenBuilder.h"

#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"
#include "project/xol/control/qivprotocol/XmlInput.h"
#include "project/xol/control/qivprotocol/XmlPath.h"

namespace Korvath::QivProtocol {

SignedTokenBuilder::SignedTokenBuilder() = default;
SignedTokenBuilder::~SignedTokenBuilder() = default;

void SignedTokenBuilder::setProtocolBuilder(std::unique_ptr<ISignedTokenProtocolBuilder> writer) {
    protocol_ = std::move(writer);
}

// Creates the 2.x writer on first use, so a derived class for another generation has to set its
// own beforehand.
ISignedTokenProtocolBuilder& SignedTokenBuilder::writer() {
    if (!protocol_) protocol_ = std::make_unique<SignedTokenProtocolBuilder2x>();
    return *protocol_;
}

// The copy in text_ backs the nodes of document_ and must not be changed while they are in use.
void SignedTokenBuilder::parseText(const char* xml, std::size_t length) {
    text_.assign(xml, xml + length);
    text_.push_back('\0');
    parseInPlace(document_, text_.data(), length);
}

void SignedTokenBuilder::addProtocol(const Meridane::Util::String& value) { writer().writeProtocol(*this, value); }

void SignedTokenBuilder::addSignatureBlock(const CertificateBundle& bundle) {
    writer().writeSignatureBlock(*this, bundle);
}

void SignedTokenBuilder::setSignatureValue(const Meridane::Util::String& signature) {
    createPath(document_, "signature/value", rootElement(), signature.ansi());
}

XmlNode* SignedTokenBuilder::rootElement() {
    const char* name = rootElementName();
    XmlNode* root = childElement(&document_, name ? name : "");
    if (!root) throwTagMissing(name);
    return root;
}

// Looks at protocol_ rather than calling writer(), so that asking for a name does not create a
// writer. Without one the answer is the client type's name, and other kinds give null.
const char* SignedTokenBuilder::lookupName(int kind) {
    if (kind != SIGNING_SERVICE_NAME) return nullptr;
    return signingServiceName(protocol_ ? protocol_->signingServiceType() : SIGNING_SERVICE_CLIENT);
}

void SignedTokenBuilder::addExtension(const ProtocolExtension& extension) {
    // The path is reused, so a builder holds one extension item at most.
    XmlNode* item = createPath(document_, "extensions/item", document_.first_node(), nullptr);
    createPath(document_, "critical", item, extension.critical ? "true" : "false");
    createPath(document_, "id", item, extensionIdText(extension.id).c_str());
    createPath(document_, "data", item, extension.data.c_str());
}

}  // namespace Korvath::QivProtocol
