/*
 * Writes the protocol block and the certificates into a token builder's document, in the layout of
 * protocol 2.x, 3.x or 4.x. The writers hold no document: each call receives the builder and takes
 * the document, the root and some names from it. The 2.x writer finds the root by name itself,
 * while the later ones ask the builder for it.
 */
#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"

#include <string>

#include "project/xol/control/qivprotocol/SignedTokenPrinter.h"
#include "project/xol/control/qivprotocol/XmlInput.h"
#include "project/xol/control/qivprotocol/XmlPath.h"

namespace Korvath::QivProtocol {

// The names are string literals, so nothing needs freeing. An unlisted type gives null, which a
// caller must expect.
const char* signingServiceName(int32_t type) {
    switch (type) {
        case SIGNING_SERVICE_CLIENT: return "Client";
        case SIGNING_SERVICE_REMOTE_PKI: return "RemotePki";
        case SIGNING_SERVICE_PEM_FILES_CLIENT: return "PemFilesClient";
        case SIGNING_SERVICE_LEDRANE: return "Ledrane";
        default: return nullptr;
    }
}

void SignedTokenProtocolBuilder2x::writeProtocol(ISignedTokenBuilder& builder, const Meridane::Util::String& value) {
    XmlDocument& document = builder.document();
    const char* rootName = builder.printer().rootElementName();
    // A null name is searched as "", for which childElement returns null, so it ends in the
    // missing-tag error too.
    XmlNode* root = childElement(&document, rootName ? rootName : "");
    if (!root) throwTagMissing(rootName);
    // Dropping the old block first keeps a repeated call from leaving two. The new one goes to the
    // end of root.
    if (XmlNode* old = childElement(root, "protocol")) root->remove_node(old);
    XmlNode* protocol = newElement(document, "protocol");
    root->append_node(protocol);
    protocol->append_node(newElement(document, "version", "2.1"));
    protocol->append_node(newElement(document, "max-supported-version", "4.0"));
    protocol->append_node(newElement(document, "value", value.ansi()));
}

void SignedTokenProtocolBuilder2x::writeSignatureBlock(ISignedTokenBuilder& builder, const CertificateBundle& bundle) {
    XmlDocument& document = builder.document();
    const char* rootName = builder.printer().rootElementName();
    XmlNode* base = childElement(&document, rootName ? rootName : "");
    // Without a root element the certificates go under a top-level "signature".
    if (!base) base = &document;
    createPath(document, "signature/signer-certificate", base, bundle.signerCertificate.ansi());
    // Two intermediates become "intermediate-certificate-0" and "intermediate-certificate-1".
    for (std::size_t i = 0; i < bundle.intermediateCertificates.size(); ++i) {
        createPath(document, "signature/intermediate-certificate-" + std::to_string(i), base,
                   bundle.intermediateCertificates[i].ansi());
    }
}

// createPath reuses a "protocol" block that is already there, so its other children stay, whereas
// 2.x rebuilds the block.
void SignedTokenProtocolBuilder3x::writeProtocol(ISignedTokenBuilder& builder, const Meridane::Util::String& value) {
    XmlDocument& document = builder.document();
    XmlNode* root = builder.rootElement();
    createPath(document, "protocol/version", root, "3.0");
    createPath(document, "protocol/max-supported-version", root, "4.0");
    createPath(document, "protocol/signing-service", root, builder.lookupName(SIGNING_SERVICE_NAME));
    createPath(document, "protocol/value", root, value.ansi());
}

void SignedTokenProtocolBuilder3x::writeSignatureBlock(ISignedTokenBuilder& builder, const CertificateBundle& bundle) {
    XmlDocument& document = builder.document();
    const char* listPath = builder.lookupName(CERTIFICATE_LIST_PATH);
    if (!listPath) throw MissingTagError("payload/certificate tag is missing.");
    XmlNode* root = builder.rootElement();
    createPath(document, std::string(listPath) + "/certificate", root, bundle.signerCertificate.ansi());
    // createPath returned the certificate, not the list around it, so the list is looked up here.
    // An empty listPath has no component and ends in the error below.
    XmlNode* list = findPath(root, listPath);
    if (!list) throw MissingTagError("payload/certificate tag is missing.");
    auto appendAll = [&](const std::vector<Meridane::Util::String>& texts, const char* name) {
        for (const auto& text : texts) list->append_node(newElement(document, name, text.ansi()));
    };
    // These are appended on every call, while the signer's element above is reused, so a second
    // call on one document would repeat them.
    appendAll(bundle.intermediateCertificates, "intermediate-certificate");
    appendAll(bundle.rootCertificates, "root-certificate");
    appendAll(bundle.crls, "crl");
    appendAll(bundle.ocspResponses, "ocsp");
}

void SignedTokenProtocolBuilder4x::writeProtocol(ISignedTokenBuilder& builder, const Meridane::Util::String& value) {
    XmlDocument& document = builder.document();
    XmlNode* root = builder.rootElement();
    createPath(document, "protocol/version", root, "4.0");
    createPath(document, "protocol/max-supported-version", root, "4.0");
    // A PEM-files client cannot answer in 3.x, so it tells the server so.
    createPath(document, "protocol/min-required-version", root,
               signingServiceType() == SIGNING_SERVICE_PEM_FILES_CLIENT ? "4.0" : "3.0");
    // The name comes from the builder but min-required-version from this writer's own type, so
    // both must stand for the same service.
    createPath(document, "protocol/signing-service", root, builder.lookupName(SIGNING_SERVICE_NAME));
    createPath(document, "protocol/data", root, value.ansi());
}

}  // namespace Korvath::QivProtocol
