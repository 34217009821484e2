/*
 * Builds the answer tree in the constructor and later lets setContent or setContentText overwrite
 * the one element that holds the hash. The 2.x form keeps it directly under the root, the 3.x form
 * under "payload/response". Both setters find that element anew through contentElement, so the
 * tree must still have it when they are called.
 */
#include "project/xol/control/qivprotocol/SignedHashTokenBuilder.h"

#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"
#include "project/xol/control/qivprotocol/XmlInput.h"
#include "project/xol/control/qivprotocol/XmlPath.h"

namespace Korvath::QivProtocol {

namespace {

// Elements follow the order of keys, not the sorted order of the map. A key missing from fields
// gets no element, while one present with an empty value still gets one.
void appendFields(XmlDocument& document, XmlNode* root, const TokenFields& fields,
                  std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = fields.find(key);
        if (it != fields.end()) root->append_node(newElement(document, key, it->second.c_str()));
    }
}

}  // namespace

SignedHashTokenBuilder::SignedHashTokenBuilder(const std::string& hash, const TokenFields& fields) {
    XmlNode* root = newElement(document_, rootElementName());
    document_.append_node(root);
    root->append_node(newElement(document_, "hash", hash.c_str()));
    appendFields(document_, root, fields, {"signature-field-name", "signature-type", "client-data-hash"});
}

XmlNode* SignedHashTokenBuilder::contentElement() {
    XmlNode* hash = childElement(rootElement(), "hash");
    if (!hash) throwTagMissing("hash");
    return hash;
}

void SignedHashTokenBuilder::setContent(const Meridane::Util::String& content) {
    XmlNode* hash = contentElement();
    setElementValue(document_, hash, content.ansi());
}

void SignedHashTokenBuilder::setContentText(std::string_view content) {
    setElementValue(document_, contentElement(), content);
}

SignedHashResponseBuilder3x::SignedHashResponseBuilder3x(int32_t signingServiceType, const std::string& hash,
                                                         const TokenFields& fields) {
    // Has to be set before the first addProtocol, because the base class otherwise falls back to
    // the 2.x writer.
    setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder3x>(signingServiceType));
    XmlNode* root = newElement(document_, rootElementName());
    document_.append_node(root);
    appendFields(document_, root, fields, {"signature-field-name", "signature-type"});
    createPath(document_, "payload/response/signed-hash", root, hash.c_str());
    createPath(document_, "payload/response/hash-algorithm", root, "SHA256");
}

XmlNode* SignedHashResponseBuilder3x::contentElement() {
    // Called only for its check that the root element exists; the node it returns is not needed,
    // as the path below starts from the document's first node.
    rootElement();
    XmlNode* signedHash = findPath(document_.first_node(), "payload/response/signed-hash");
    if (!signedHash) throwTagMissing("signed-hash");
    return signedHash;
}

void SignedHashResponseBuilder3x::setContent(const Meridane::Util::String& content) {
    XmlNode* signedHash = contentElement();
    setElementValue(document_, signedHash, content.ansi());
}

void SignedHashResponseBuilder3x::setContentText(std::string_view content) {
    setElementValue(document_, contentElement(), content);
}

}  // namespace Korvath::QivProtocol
