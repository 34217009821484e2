#pragma once
// The protocol-block and certificate-block writers of the three protocol generations.
#include "project/xol/control/qivprotocol/ISignedTokenBuilder.h"

namespace Korvath::QivProtocol {

// 2.x: "protocol" rebuilt with version "2.1" and "value"; numbered certificates under "signature".
class SignedTokenProtocolBuilder2x : public ISignedTokenProtocolBuilder {
public:
    void writeProtocol(ISignedTokenBuilder& builder, const Meridane::Util::String& value) override;
    void writeSignatureBlock(ISignedTokenBuilder& builder, const CertificateBundle& bundle) override;
    int32_t signingServiceType() const override { return SIGNING_SERVICE_CLIENT; }
};

// 3.x: "protocol" with version "3.0", "signing-service" and "value"; certificates in the builder's list.
class SignedTokenProtocolBuilder3x : public ISignedTokenProtocolBuilder {
public:
    explicit SignedTokenProtocolBuilder3x(int32_t signingServiceType) : type_(signingServiceType) {}
    void writeProtocol(ISignedTokenBuilder& builder, const Meridane::Util::String& value) override;
    void writeSignatureBlock(ISignedTokenBuilder& builder, const CertificateBundle& bundle) override;
    int32_t signingServiceType() const override { return type_; }

private:
    int32_t type_;
};

// 4.x: as 3.x with version "4.0", "min-required-version" and "data" in place of "value".
class SignedTokenProtocolBuilder4x : public SignedTokenProtocolBuilder3x {
public:
    using SignedTokenProtocolBuilder3x::SignedTokenProtocolBuilder3x;
    void writeProtocol(ISignedTokenBuilder& builder, const Meridane::Util::String& value) override;
};

}  // namespace Korvath::QivProtocol
