#pragma once
// Builders of the client's answer to a signed hash token: the 2.x signed hash token and the 3.x/4.x signed
// hash response.
#include <map>
#include <string>

#include "project/xol/control/qivprotocol/SignedTokenBuilder.h"

namespace Korvath::QivProtocol {

using TokenFields = std::map<std::string, std::string>;

// 2.x: "hash" and the optional named fields under "signed-hash-token".
class SignedHashTokenBuilder : public SignedTokenBuilder {
public:
    SignedHashTokenBuilder(const std::string& hash, const TokenFields& fields);

    const char* rootElementName() const override { return "signed-hash-token"; }
    const char* mainElementName() const override { return "hash"; }
    // The text becomes the value of "hash".
    void setContent(const Meridane::Util::String& content) override;
    void setContentText(std::string_view content) override;

private:
    XmlNode* contentElement();
};

// 3.x and 4.x: "payload/response/signed-hash"; no signature and no certificates.
class SignedHashResponseBuilder3x : public SignedTokenBuilder {
public:
    SignedHashResponseBuilder3x(int32_t signingServiceType, const std::string& hash, const TokenFields& fields);

    const char* rootElementName() const override { return "signed-hash-token"; }
    const char* mainElementName() const override { return "hash"; }
    void addSignatureBlock(const CertificateBundle&) override {}
    void setSignatureValue(const Meridane::Util::String&) override {}
    // The text replaces the value of "payload/response/signed-hash".
    void setContent(const Meridane::Util::String& content) override;
    void setContentText(std::string_view content) override;

private:
    XmlNode* contentElement();
};

class SignedHashResponseBuilder4x : public SignedHashResponseBuilder3x {
public:
    using SignedHashResponseBuilder3x::SignedHashResponseBuilder3x;
};

}  // namespace Korvath::QivProtocol
