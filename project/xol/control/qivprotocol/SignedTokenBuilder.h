#pragma once
// What every token builder shares: its rapidxml document (first pool block inside the object), the buffer
// that input XML is parsed in, and the protocol writer it delegates the protocol and certificate blocks to.
#include <memory>
#include <vector>

#include "project/xol/control/qivprotocol/ISignedTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedTokenPrinter.h"

namespace Korvath::QivProtocol {

class SignedTokenBuilder : public SignedTokenPrinter, public ISignedTokenBuilder {
public:
    SignedTokenBuilder(const SignedTokenBuilder&) = delete;
    SignedTokenBuilder& operator=(const SignedTokenBuilder&) = delete;
    ~SignedTokenBuilder() override;

    XmlDocument& xmlDocument() override { return document_; }

    // Installs writer (the one held before is deleted).
    void setProtocolBuilder(std::unique_ptr<ISignedTokenProtocolBuilder> writer);
    ISignedTokenProtocolBuilder* protocolBuilder() const { return protocol_.get(); }

    void addProtocol(const Meridane::Util::String& value) override;
    void addSignatureBlock(const CertificateBundle& bundle) override;
    void setSignatureValue(const Meridane::Util::String& signature) override;
    XmlNode* rootElement() override;
    const char* lookupName(int kind) override;
    SignedTokenPrinter& printer() override { return *this; }
    void addExtension(const ProtocolExtension& extension) override;
    XmlDocument& document() override { return document_; }

protected:
    SignedTokenBuilder();
    // Copies length bytes of xml into the text buffer and parses them there.
    void parseText(const char* xml, std::size_t length);
    // A 2.x writer when none is installed yet.
    ISignedTokenProtocolBuilder& writer();

    XmlDocument document_;
    std::vector<char> text_;

private:
    std::unique_ptr<ISignedTokenProtocolBuilder> protocol_;
};

}  // namespace Korvath::QivProtocol
