#pragma once
// Reader of the tokens the server sends: signed approval tokens and signed hash tokens of every
// generation. It only reads; checking signatures, certificates and sessions is the verification flow's.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/qivprotocol/ProtocolExtension.h"
#include "project/xol/control/qivprotocol/SignedTokenPrinter.h"
#include "project/xol/control/qivprotocol/TokenProtocolInfo.h"

namespace Korvath::QivProtocol {

class SignedToken;

// Takes care of a protocol extension the reader meets; true when handled.
class IExtensionHandler {
public:
    virtual ~IExtensionHandler() = default;
    virtual bool handle(const ProtocolExtension& extension, SignedToken& token) = 0;
};

class SignedToken : public SignedTokenPrinter {
public:
    // With defaultHandler (not owned) registered as the first extension handler, when given.
    explicit SignedToken(IExtensionHandler* defaultHandler = nullptr);
    SignedToken(const SignedToken&) = delete;
    SignedToken& operator=(const SignedToken&) = delete;
    ~SignedToken() override;

    XmlDocument& xmlDocument() override { return document_; }
    const char* rootElementName() const override;
    const char* mainElementName() const override;

    // Handlers are asked from the last registered to the first.
    void addExtensionHandler(IExtensionHandler* handler);

    // Reads token; true when it is usable. isSigned tells whether it came in its signed wrapper (its
    // first element is rootName). Never throws for what the token holds: XML that does not parse, or
    // nests too deeply, gives false with the parser's text in parseError().
    bool parse(const Meridane::Util::ByteBuffer& token, const char* rootName, const char* mainName, bool& isSigned);
    // Empty unless the last parse failed because the text was not usable XML.
    const std::string& parseError() const { return parseError_; }

    void clear();

    // What the last successful parse read.
    std::vector<char> signedNodeText;  // the signed node, printed, and one zero byte
    std::map<std::string, std::string> fields;
    std::vector<uint8_t> signerCertificate;  // DER
    std::vector<Meridane::Util::String> intermediateCertificates;  // Base64 texts as in the token
    std::vector<Meridane::Util::String> rootCertificates;
    std::vector<Meridane::Util::String> crls;
    std::vector<Meridane::Util::String> ocspResponses;
    std::vector<uint8_t> signature;
    TokenProtocolInfo protocol;

private:
    bool parseDocument(bool& isSigned);
    bool readProtocol(XmlNode* root);
    bool readVersion(XmlNode* protocolElement, const char* name, int32_t& major, int32_t& minor, int32_t defaultMajor,
                     int32_t defaultMinor);
    void readCertificateList(XmlNode* list);
    bool readHashRequest(XmlNode* root, XmlNode*& node, XmlNode* request);
    bool readSignature2x(XmlNode* root);
    bool readExtensions(XmlNode* root);
    ProtocolExtension readExtensionItem(XmlNode* item);
    static void collectTexts(XmlNode* element, const char* name, std::vector<Meridane::Util::String>& list);

    std::vector<char> tokenText_;
    XmlDocument document_;
    std::string rootName_, mainName_;
    bool hasRootName_ = false, hasMainName_ = false;
    std::vector<IExtensionHandler*> handlers_;
    std::string parseError_;
};

}  // namespace Korvath::QivProtocol
