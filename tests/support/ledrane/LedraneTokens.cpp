/*
 * Builds the server's tokens as Element trees and reads the client's replies back into plain
 * structs. Both token builders put the tree together from the options and the signer, then hand it
 * to finish, where the steps run in a fixed order: leave out, sign, tamper, print. The two readers
 * parse the text and look fields up by path, accepting the element names of the different
 * generations. The approval reader also checks the signature, while the hash reader only decodes.
 */
#include "tests/support/ledrane/LedraneTokens.h"

#include <algorithm>
#include <stdexcept>

namespace Ledrane {

namespace {

std::string defaultVersion(Generation generation) {
    switch (generation) {
        case Generation::V2: return "2.1";
        case Generation::V3: return "3.0";
        case Generation::V4: return "4.0";
    }
    // Reached only for a value outside the enum; without it the function could end with no return
    // value.
    return "3.0";
}

// The match is on the whole path text, so omitting "signature" does not count as omitting
// "signature/value"; finish asks for both.
bool omitted(const TokenOptions& options, std::string_view path) {
    return std::find(options.omit.begin(), options.omit.end(), path) != options.omit.end();
}

Element protocolBlock(const TokenOptions& options) {
    Element protocol("protocol");
    protocol.add("version", options.version.empty() ? defaultVersion(options.generation) : options.version);
    if (!options.maxSupported.empty()) protocol.add("max-supported-version", options.maxSupported);
    if (options.generation == Generation::V4 && !options.minRequired.empty())
        protocol.add("min-required-version", options.minRequired);
    if (options.generation != Generation::V2) protocol.add("signing-service", options.signingService);
    // The session comes last, and its element name depends on the generation; the readers below
    // try both names for the same reason.
    protocol.add(options.generation == Generation::V4 ? "data" : "value", options.session);
    return protocol;
}

void addCertificateList(Element& list, const std::string& signerCertificate, const TokenOptions& options) {
    list.add("certificate", signerCertificate);
    for (const auto& text : options.intermediates) list.add("intermediate-certificate", text);
    for (const auto& text : options.roots) list.add("root-certificate", text);
    for (const auto& text : options.crls) list.add("crl", text);
    for (const auto& text : options.ocsps) list.add("ocsp", text);
}

void addExtensions(Element& root, const TokenOptions& options) {
    // An added but childless element would still be printed as an empty tag and be covered by the
    // signature, so nothing is added for an empty list.
    if (options.extensions.empty()) return;
    Element& extensions = root.add("extensions");
    for (const auto& item : options.extensions) {
        Element& e = extensions.add("item");
        e.add("critical", item.critical);
        e.add("id", item.id);
        e.add("data", item.data);
    }
}

// Removes what the options leave out, signs, and prints.
Token finish(Element root, std::string_view mainName, const TokenOptions& options, const Signer& signer,
             const std::function<void(Element&)>& tamper, const std::string& signedNodePath) {
    // Leaving out comes before signedData, so the signature matches the reduced tree.
    // "signature/value" does not exist yet at this point, which is why the condition below looks
    // at the options again.
    for (const auto& path : options.omit) root.remove(path);
    Token token;
    token.signedData = signedData(root, mainName);
    // The "signature" test is needed because ensure would create that element again after it was
    // removed.
    if (options.sign && !omitted(options, "signature") && !omitted(options, "signature/value")) {
        token.signature = signer.sign(token.signedData);
        Bytes sent = token.signature;
        // Flips the lowest bit of the middle byte, byte 128 of a 256-byte signature. Only the copy
        // that is sent changes; token.signature keeps what the signer returned.
        if (options.tamperSignature && !sent.empty()) sent[sent.size() / 2] ^= 0x01;
        // Reuses the "signature" element when the builder made one and keeps its certificates;
        // otherwise both levels are created at the end of the root.
        root.ensure("signature/value").text = base64Encode(sent);
    }
    // Must follow signing: token.signedData then still holds the content that was signed, while
    // the text and the signed node show the changed one.
    if (options.tamperAfterSigning) tamper(root);
    // Printed from the node at indentation 0, not cut out of the token text, where it is indented.
    // It stays empty if the node was left out.
    if (const Element* node = root.find(signedNodePath)) token.signedNode = printElement(*node) + '\0';
    token.text = tokenText(root);
    // Moved last, since the printing above still reads the tree.
    token.root = std::move(root);
    return token;
}

}  // namespace

Signer Signer::of(const SigningKey& key) {
    // The certificate text is stored in the signer, but the key is captured by reference, so the
    // SigningKey must outlive the signer and its copies.
    return Signer{key.certificateBase64(), [&key](std::string_view data) { return key.sign(data); }};
}

Element sampleApproval(const std::string& id, bool withImage) {
    Element approval("approval");
    approval.add("id", id);
    // The & and the angle brackets make the printer escape: "Contract &amp; Annex &lt;2&gt;.pdf".
    // The apostrophe in the signer name below does the same.
    approval.add("document-name", "Contract & Annex <2>.pdf");
    Element& data = approval.add("signed-approval-data");
    data.add("signer-name", "Jo O'Hara");
    if (withImage) {
        Element& autograph = data.add("new-autograph");
        autograph.add("imageBytes", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
        autograph.add("format", "png");
    }
    // Adding to approval can move its children, so the references data and autograph must not be
    // used from here on.
    approval.add("reason", "Approved");
    return approval;
}

Token signedApprovalToken(const Element& approval, const TokenOptions& options, const Signer& signer) {
    Element root("signed-approval-token");
    root.children.push_back(approval);
    root.children.push_back(protocolBlock(options));
    // V2 carries its certificates inside "signature", outside the signed bytes as long as
    // "protocol" is present. The later generations carry them under "payload", which is then
    // signed too.
    if (options.generation == Generation::V2) {
        Element& signature = root.add("signature");
        signature.add("signer-certificate", signer.certificateBase64);
        // The element names are numbered from 0: two intermediates give
        // "intermediate-certificate-0" and "intermediate-certificate-1".
        for (std::size_t i = 0; i < options.intermediates.size(); ++i)
            signature.add("intermediate-certificate-" + std::to_string(i), options.intermediates[i]);
    } else {
        addCertificateList(root.add("payload").add("certificate"), signer.certificateBase64, options);
        addExtensions(root, options);
    }
    auto tamper = [](Element& r) {
        // The id "12" becomes "120". If the id was left out there is nothing to change.
        if (Element* id = r.find("approval/id")) id->text += "0";
    };
    return finish(std::move(root), "approval", options, signer, tamper, "approval");
}

Token signedHashToken(const HashContent& content, const TokenOptions& options, const Signer& signer) {
    Element root("signed-hash-token");
    if (!content.signatureFieldName.empty()) root.add("signature-field-name", content.signatureFieldName);
    if (!content.signatureType.empty()) root.add("signature-type", content.signatureType);
    // The request is filled completely before the root gets further children, so the reference is
    // not used after they may have moved.
    Element& request = root.add("payload").add("request");
    request.add("hash", content.hash);
    if (!content.hashAlgorithm.empty()) request.add("hash-algorithm", content.hashAlgorithm);
    if (!content.clientDataHash.empty()) request.add("client-data-hash", content.clientDataHash);
    root.children.push_back(protocolBlock(options));
    addExtensions(root, options);
    // Can be filled before signing because signedData skips this element when "protocol" is
    // present; finish later appends "value" to it.
    Element& signature = root.add("signature");
    addCertificateList(signature.add("certificate-chain"), signer.certificateBase64, options);
    if (!content.signatureAlgorithm.empty()) signature.add("algorithm", content.signatureAlgorithm);
    auto tamper = [](Element& r) {
        // Four characters are one whole Base64 group, so a 44-character hash grows to 48 and its
        // length is still a multiple of four.
        if (Element* hash = r.find("payload/request/hash")) hash->text = "AAAA" + hash->text;
    };
    return finish(std::move(root), "hash", options, signer, tamper, "payload/request/hash");
}

ClientApproval readClientApprovalToken(std::string_view text) {
    ClientApproval out;
    out.root = parseXml(text);
    if (out.root.name != "signed-approval-token" || !out.root.find("approval"))
        throw std::runtime_error("not a signed approval token");
    const Element* version = out.root.find("protocol/version");
    out.version = version ? version->text : "";
    const Element* session = out.root.find("protocol/data");
    // The name decides here, not the version: "value" is read only when "data" is absent, and a
    // token with neither gives an empty session.
    if (!session) session = out.root.find("protocol/value");
    out.session = session ? session->text : "";
    const Element* certificate = out.root.find("payload/certificate/certificate");
    // The place used from V3 on is tried first, then the V2 one.
    if (!certificate) certificate = out.root.find("signature/signer-certificate");
    if (certificate) out.certificate = base64Decode(certificate->text);
    if (const Element* value = out.root.find("signature/value")) out.signature = base64Decode(value->text);
    // The covered bytes are printed again from the parsed tree, not cut from the received text.
    // The signature therefore verifies only if the client signed exactly the layout that this
    // printer produces.
    out.signedData = signedData(out.root, "approval");
    // A missing certificate or signature yields false instead of an exception, so a test can still
    // look at the other fields.
    out.signatureValid = !out.certificate.empty() && !out.signature.empty() &&
                         verifySignature(out.certificate, out.signedData, out.signature);
    return out;
}

ClientHashResponse readClientHashResponse(std::string_view text) {
    ClientHashResponse out;
    out.root = parseXml(text);
    const Element* signedHash = out.root.find("payload/response/signed-hash");
    // Both conditions are checked before signedHash is dereferenced; a response without the hash
    // is rejected even under the right root name.
    if (out.root.name != "signed-hash-token" || !signedHash) throw std::runtime_error("not a signed hash response");
    out.signedHash = base64Decode(signedHash->text);
    const Element* version = out.root.find("protocol/version");
    out.version = version ? version->text : "";
    const Element* session = out.root.find("protocol/data");
    if (!session) session = out.root.find("protocol/value");
    out.session = session ? session->text : "";
    return out;
}

}  // namespace Ledrane
