/*
 * Turns the bytes of a token into the object's public fields. parse empties the object, parses a
 * private copy of the bytes in place and hands the tree to parseDocument, which picks a layout by
 * protocol version and main element name, collects certificates, signature and named fields,
 * prints the signed node and, above version 3, runs the extension handlers last. The nodes point
 * into tokenText_, so that buffer must stay unchanged as long as document_ is in use. A step that
 * returns false refuses the token, and whatever was stored before it stays until the next clear.
 */
#include "project/xol/control/qivprotocol/SignedToken.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "common/lib/util/Base64.h"
#include "common/lib/util/Exception.h"
#include "common/lib/util/SplitTokens.h"
#include "project/xol/control/bridgebase/LogTargets.h"
#include "project/xol/control/qivprotocol/XmlInput.h"
#include "project/xol/control/qivprotocol/XmlPath.h"
#include "project/xol/control/qivprotocol/XmlPrint.h"

namespace Korvath::QivProtocol {

namespace {

// The view points into the parsed text and is valid only while the document and its buffer are.
std::string_view nameOf(const XmlNode* node) { return {node->name(), node->name_size()}; }

// The bytes of an element's Base64 text, read where the parser left it.
std::vector<uint8_t> decodeBase64(const XmlNode* element) {
    Meridane::Util::ByteBuffer bytes =
        Meridane::Util::base64_decode_ansi(std::string_view(element->value(), element->value_size()));
    return std::vector<uint8_t>(bytes.data(), bytes.end());
}

// The DER of a signer certificate's Base64 text. The server signs every token of a ceremony with the same
// certificate, so the last text read and its bytes are kept: a pure function of the text, compared whole.
std::vector<uint8_t> decodeCertificate(const XmlNode* element) {
    struct Last {
        std::string text;
        std::vector<uint8_t> der;
    };
    constexpr std::size_t kMostKept = 64 * 1024;
    // One entry per thread, so no lock is needed and threads do not see each other's entry.
    thread_local Last last;
    const std::string_view text(element->value(), element->value_size());
    // An empty last.text means that nothing is kept, so an empty text must not reach the
    // comparison below. Texts above the limit are decoded each time, which bounds the memory a
    // thread holds on to.
    if (text.empty() || text.size() > kMostKept) return decodeBase64(element);
    if (text != last.text) {
        last.text.clear();   // nothing is kept for a text whose bytes are not
        // If decoding throws here, last.text is already empty, so the old bytes can no longer be
        // returned for any text.
        last.der = decodeBase64(element);
        last.text.assign(text);
    }
    return last.der;
}

// One identifier component, read as std::stoul reads it (leading white space, trailing characters
// ignored) and kept to 32 bits. False for a component without digits, out of range or negative.
bool readIdComponent(const std::string& text, uint32_t& value) {
    // "+7x" reads as 7, while "-7", "x7" and an empty component are refused. value is written only
    // on success.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    uint64_t result = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        result = result * 10 + static_cast<uint64_t>(text[i] - '0');
        // Tested after every digit, so result is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot overflow. 4294967295 is accepted, 4294967296 is not.
        if (result > std::numeric_limits<uint32_t>::max()) return false;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

}  // namespace

SignedToken::SignedToken(IExtensionHandler* defaultHandler) {
    if (defaultHandler) handlers_.push_back(defaultHandler);
}

SignedToken::~SignedToken() = default;

const char* SignedToken::rootElementName() const { return hasRootName_ ? rootName_.c_str() : nullptr; }
const char* SignedToken::mainElementName() const { return hasMainName_ ? mainName_.c_str() : nullptr; }

void SignedToken::addExtensionHandler(IExtensionHandler* handler) {
    if (handler) handlers_.push_back(handler);
}

// Returns the object to its state before a parse, with the document emptied before the text its
// nodes point into. Registered extension handlers stay. Node pointers taken from the document
// earlier must not be used afterwards. Version 0.0 matters later: it selects the 2.x layout when a
// token has no protocol block.
void SignedToken::clear() {
    document_.clear();
    tokenText_ = {};
    signedNodeText = {};
    fields.clear();
    signerCertificate = {};
    intermediateCertificates.clear();
    rootCertificates.clear();
    crls.clear();
    ocspResponses.clear();
    signature = {};
    protocol.versionMajor = 0;
    protocol.versionMinor = 0;
    protocol.maxSupportedMajor = 1;
    protocol.maxSupportedMinor = 0;
    protocol.minRequiredMajor = 1;
    protocol.minRequiredMinor = 0;
    protocol.value.clear();
    rootName_.clear();
    mainName_.clear();
    hasRootName_ = hasMainName_ = false;
    parseError_.clear();
}

bool SignedToken::parse(const Meridane::Util::ByteBuffer& token, const char* rootName, const char* mainName,
                        bool& isSigned) {
    // Done first, so a failed parse cannot leave results of the previous token behind.
    clear();
    isSigned = false;
    hasRootName_ = rootName != nullptr;
    hasMainName_ = mainName != nullptr;
    if (rootName) rootName_ = rootName;
    if (mainName) mainName_ = mainName;
    try {
        // As chars, so that the copy is one block move rather than a conversion per byte.
        const char* bytes = reinterpret_cast<const char*>(token.data());
        tokenText_.assign(bytes, bytes + token.size());
        tokenText_.push_back('\0');
        // The added terminator is not part of the length. The buffer must not grow or be
        // reassigned from here on, since the nodes would then point at freed memory.
        parseInPlace(document_, tokenText_.data(), tokenText_.size() - 1);
        // A false from here means that the XML was readable but its structure was refused;
        // parseError_ then stays empty.
        return parseDocument(isSigned);
    } catch (const rapidxml::parse_error& e) {
        parseError_ = e.what();
    } catch (const Meridane::Util::Exception& e) {
        parseError_ = e.what();
    }
    return false;
}

bool SignedToken::parseDocument(bool& isSigned) {
    XmlNode* first = document_.first_node();
    bool anyElement = false;
    for (XmlNode* node = first; node && !anyElement; node = node->next_sibling())
        anyElement = node->type() == rapidxml::node_element;
    // A text without a single element node is no token.
    if (!anyElement) return false;
    // Without a root name from the caller, every token counts as unwrapped.
    isSigned = hasRootName_ && nameOf(first) == rootName_;

    XmlNode* signedNode = nullptr;
    if (!isSigned) {
        // An unwrapped token is its own content; nothing else is read.
        signedNode = first;
    } else {
        XmlNode* root = first;
        if (!readProtocol(root)) return false;
        // With no main name given, the first child of the root is taken as the signed node.
        XmlNode* main = hasMainName_ ? childElement(root, mainName_) : root->first_node();
        // The major version decides the layout: below 3 the certificates and the signature sit
        // together in "signature", from 3 on their place depends on the main element.
        if (protocol.versionMajor < 3) {
            if (!readSignature2x(root)) return false;
            signedNode = main;
        } else if (mainName_ == "approval") {
            XmlNode* list = findPath(root, "payload/certificate");
            // Version 3 must bring the list. In version 4 it may be absent unless secondText is
            // "RemotePkiCms", and signerCertificate then stays empty while reading goes on.
            bool listRequired = protocol.versionMajor == 3 || protocol.secondText == "RemotePkiCms";
            if (!list && listRequired) return false;
            if (list) readCertificateList(list);
            // The client's own tokens of these generations carry their signature here as well.
            if (XmlNode* value = findPath(root, "signature/value")) signature = decodeBase64(value);
            signedNode = main;
        } else if (mainName_ == "hash") {
            XmlNode* fieldName = childElement(root, "signature-field-name");
            if (!fieldName) return false;
            fields["signature-field-name"] = elementText(fieldName);
            XmlNode* type = childElement(root, "signature-type");
            fields["signature-type"] = type ? elementText(type) : "Vurar";
            // "payload/request" takes precedence if both forms are present. It must bring a
            // certificate chain, whereas for a response the chain is optional and no signature is
            // read.
            if (XmlNode* request = findPath(root, "payload/request")) {
                if (!readHashRequest(root, signedNode, request)) return false;
            } else {
                XmlNode* response = findPath(root, "payload/response");
                if (!response) return false;
                signedNode = childElement(response, "signed-hash");
                if (!signedNode) return false;
                XmlNode* algorithm = childElement(response, "hash-algorithm");
                fields["hash-algorithm"] = algorithm ? elementText(algorithm) : "SHA256";
                if (XmlNode* chain = childElement(response, "certificate-chain")) readCertificateList(chain);
            }
        } else {
            return false;
        }
    }

    // Catches the branches that took main without checking whether it was found.
    if (!signedNode) return false;
    // The text is printed anew from the tree, not cut from the received bytes, so it depends on
    // how printNodeText writes a node.
    std::string printed = printNodeText(*signedNode);
    signedNodeText.assign(printed.begin(), printed.end());

    // Runs last so that a handler, which gets this object, finds the fields and the signed text
    // already filled. Unwrapped tokens still have version 0 here and skip it.
    if (protocol.versionMajor > 3 && !readExtensions(first)) return false;
    return true;
}

bool SignedToken::readProtocol(XmlNode* root) {
    XmlNode* block = childElement(root, "protocol");
    if (!block) return true;  // read as 0.0, the 2.x layout
    // The -1 default makes this version mandatory: a missing or dotless one refuses the token.
    if (!readVersion(block, "version", protocol.versionMajor, protocol.versionMinor, -1, -1)) return false;
    // The result can be ignored, because with a default of 4.0 this call does not fail.
    readVersion(block, "max-supported-version", protocol.maxSupportedMajor, protocol.maxSupportedMinor, 4, 0);
    // The element was renamed between generations: "value" below version 4, "data" from 4 on. Its
    // absence is an error in both.
    XmlNode* value = childElement(block, protocol.versionMajor < 4 ? "value" : "data");
    if (!value) return false;
    protocol.value = elementText(value);
    // Only the presence of the element is checked; its content is not read here.
    if (protocol.versionMajor >= 4 && !childElement(block, "signing-service")) return false;
    return true;
}

// Splits "major.minor" at the first dot. The text is cut before the search, so "12.345678" becomes
// "12.34567" and gives 12 and 34567, and a dot after the eighth character is not seen. Text
// without a dot is treated like a missing element: it takes the defaults, or fails and leaves
// major and minor alone when defaultMajor is -1.
bool SignedToken::readVersion(XmlNode* protocolElement, const char* name, int32_t& major, int32_t& minor,
                              int32_t defaultMajor, int32_t defaultMinor) {
    XmlNode* element = childElement(protocolElement, name);
    // Only the first 8 characters count, so neither number can overflow.
    const std::string_view head =
        element ? std::string_view(element->value(), element->value_size()).substr(0, 8) : std::string_view();
    const std::size_t dot = head.find('.');
    if (!element || dot == std::string_view::npos) {
        if (defaultMajor == -1) return false;
        major = defaultMajor;
        minor = defaultMinor;
        return true;
    }
    // Each number as atoi reads its characters, from a zero-terminated copy of at most 8 of them.
    const auto number = [](std::string_view digits) {
        char text[9] = {};
        digits.copy(text, 8);
        return std::atoi(text);
    };
    major = number(head.substr(0, dot));
    minor = number(head.substr(dot + 1));
    return true;
}

// Adds to the lists and does not empty them; that is left to clear. Without a "certificate"
// element signerCertificate keeps its value. Only the signer's text is decoded, the others stay
// Base64.
void SignedToken::readCertificateList(XmlNode* list) {
    if (XmlNode* certificate = childElement(list, "certificate")) signerCertificate = decodeCertificate(certificate);
    collectTexts(list, "intermediate-certificate", intermediateCertificates);
    collectTexts(list, "root-certificate", rootCertificates);
    collectTexts(list, "crl", crls);
    collectTexts(list, "ocsp", ocspResponses);
}

// Hands the "hash" element back through node as the signed node. The hash, the "signature" element
// and its chain are required; missing algorithm names are filled with defaults, and a missing
// "value" leaves signature empty without failing.
bool SignedToken::readHashRequest(XmlNode* root, XmlNode*& node, XmlNode* request) {
    node = childElement(request, "hash");
    if (!node) return false;
    XmlNode* algorithm = childElement(request, "hash-algorithm");
    fields["hash-algorithm"] = algorithm ? elementText(algorithm) : "SHA256";
    if (XmlNode* clientDataHash = childElement(request, "client-data-hash"))
        fields["client-data-hash"] = elementText(clientDataHash);
    XmlNode* signatureElement = childElement(root, "signature");
    if (!signatureElement) return false;
    XmlNode* chain = childElement(signatureElement, "certificate-chain");
    if (!chain) return false;
    readCertificateList(chain);
    XmlNode* signatureAlgorithm = childElement(signatureElement, "algorithm");
    fields["signature/algorithm"] = signatureAlgorithm ? elementText(signatureAlgorithm) : "SHA256RSA";
    if (XmlNode* value = childElement(signatureElement, "value")) signature = decodeBase64(value);
    return true;
}

bool SignedToken::readSignature2x(XmlNode* root) {
    for (XmlNode* child = root->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        std::string_view name = nameOf(child);
        // The main element, signature and protocol are read elsewhere. All other elements become
        // fields under their own names, and for a repeated name the last one wins.
        if ((hasMainName_ && name == mainName_) || name == "signature" || name == "protocol") continue;
        fields[std::string(name)] = elementText(child);
    }
    XmlNode* signatureElement = childElement(root, "signature");
    if (!signatureElement) return false;
    if (XmlNode* signer = childElement(signatureElement, "signer-certificate"))
        signerCertificate = decodeCertificate(signer);
    // The numbering must start at 0 and have no gaps: with suffixes 0, 1 and 3 present, only the
    // first two are read.
    for (int i = 0;; ++i) {
        XmlNode* intermediate = childElement(signatureElement, "intermediate-certificate-" + std::to_string(i));
        if (!intermediate) break;
        std::string text = elementText(intermediate);
        intermediateCertificates.emplace_back(text.data(), static_cast<int>(text.size()));
    }
    if (XmlNode* value = childElement(signatureElement, "value")) signature = decodeBase64(value);
    return true;
}

// A token without extensions passes, since the loop never runs. Every element sibling after the
// first item is read as an item, whatever its name.
bool SignedToken::readExtensions(XmlNode* root) {
    for (XmlNode* item = findPath(root, "extensions/item"); item; item = item->next_sibling()) {
        if (item->type() != rapidxml::node_element) continue;
        ProtocolExtension extension = readExtensionItem(item);
        // An unreadable or empty identifier refuses the token even when the item is not critical.
        if (extension.id.empty()) return false;
        bool handled = false;
        // Stops at the first handler that returns true, so a later registration can take over an
        // extension from an earlier one.
        for (auto it = handlers_.rbegin(); it != handlers_.rend() && !handled; ++it) handled = (*it)->handle(extension, *this);
        // An extension nobody handles is skipped unless it is marked critical.
        if (!handled && extension.critical) return false;
    }
    return true;
}

ProtocolExtension SignedToken::readExtensionItem(XmlNode* item) {
    ProtocolExtension extension;
    // Only the exact text "true" marks an item critical; "TRUE" or "1" does not.
    extension.critical = elementText(childElement(item, "critical")) == "true";
    std::string idText = elementText(childElement(item, "id"));
    for (const std::string& component : Meridane::Util::split_tokens(idText, ".", false)) {
        uint32_t value = 0;
        if (!readIdComponent(component, value)) {
            Bridge::logTargets().ceremony(1, "| QIV CORE | Invalid protocol extension id: %s.\n", idText.c_str());
            // Components already read are discarded, so "1.2.x" yields an empty id rather than
            // 1.2, and readExtensions takes the empty id as a refusal.
            extension.id.clear();
            return extension;
        }
        extension.id.push_back(value);
    }
    extension.data = elementText(childElement(item, "data"));
    return extension;
}

// Appends the texts in document order, without decoding them. The size is passed along because the
// value is a stretch of the parsed buffer.
void SignedToken::collectTexts(XmlNode* element, const char* name, std::vector<Meridane::Util::String>& list) {
    for (XmlNode* node = childElement(element, name); node; node = node->next_sibling(name)) {
        if (node->type() != rapidxml::node_element) continue;
        list.emplace_back(node->value(), static_cast<int>(node->value_size()));
    }
}

}  // namespace Korvath::QivProtocol
