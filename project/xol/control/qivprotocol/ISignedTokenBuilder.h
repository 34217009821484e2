#pragma once
// What the ceremony flows drive a token builder through, and the protocol-block writer a builder delegates to.
#include <cstdint>
#include <string_view>

#include "common/lib/util/String.h"
#include "project/xol/control/qivprotocol/CertificateBundle.h"
#include "project/xol/control/qivprotocol/ProtocolExtension.h"
#include "project/xol/control/qivprotocol/XmlDocument.h"

namespace Korvath::QivProtocol {

class SignedTokenPrinter;

// Kinds of lookupName.
enum LookupKind : int {
    SIGNING_SERVICE_NAME = 0,   // the writer's signing-service type as a name
    CERTIFICATE_LIST_PATH = 1,  // where 3.x and 4.x approval tokens keep their certificates
};

class ISignedTokenBuilder {
public:
    virtual ~ISignedTokenBuilder() = default;
    virtual void addProtocol(const Meridane::Util::String& value) = 0;
    virtual void addSignatureBlock(const CertificateBundle& bundle) = 0;
    virtual void setSignatureValue(const Meridane::Util::String& signature) = 0;
    virtual XmlNode* rootElement() = 0;
    virtual const char* lookupName(int kind) = 0;
    virtual SignedTokenPrinter& printer() = 0;
    virtual void setContent(const Meridane::Util::String& content) = 0;
    virtual void addExtension(const ProtocolExtension& extension) = 0;
    virtual XmlDocument& document() = 0;
    // setContent of text already in its code-page form, as a flow that encodes it has it: the hash
    // builders take it as it is, without the String's wide form and back.
    virtual void setContentText(std::string_view content) {
        setContent(Meridane::Util::String(content.data(), static_cast<int>(content.size())));
    }
};

class ISignedTokenProtocolBuilder {
public:
    virtual ~ISignedTokenProtocolBuilder() = default;
    virtual void writeProtocol(ISignedTokenBuilder& builder, const Meridane::Util::String& value) = 0;
    virtual void writeSignatureBlock(ISignedTokenBuilder& builder, const CertificateBundle& bundle) = 0;
    virtual int32_t signingServiceType() const = 0;
};

// Signing-service types of the 3.x and 4.x writers.
enum SigningServiceType : int32_t {
    SIGNING_SERVICE_CLIENT = 0,
    SIGNING_SERVICE_REMOTE_PKI = 1,
    SIGNING_SERVICE_PEM_FILES_CLIENT = 2,
    SIGNING_SERVICE_LEDRANE = 3,
};

// "Client", "RemotePki", "PemFilesClient", "Ledrane"; null for any other type.
const char* signingServiceName(int32_t type);

}  // namespace Korvath::QivProtocol
