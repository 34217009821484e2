#pragma once
// The decoded PKCS#7 signed message, its signers and attributes, the per-signer verification result,
// and the two services that make them.
#include <cstdint>

#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/xml/Sequence.h"

namespace Korvath::Crypto {

using Korvath::Util::MinimalSequence;

class ICryptMsgContent {
public:
    virtual ~ICryptMsgContent() = default;
};

class Attribute {
public:
    Attribute(const String& oid, const ByteBuffer& value) : oid_(oid), value_(value) {}
    virtual ~Attribute() = default;
    virtual String getOid() const { return oid_; }
    virtual String getName() const { return u"not implemented yet"; }
    virtual ByteBuffer getValue() const { return value_; }
    virtual String getValueText() const { return u"not implemented yet"; }

private:
    String oid_;
    ByteBuffer value_;
};

class ISignerInfo {
public:
    virtual ~ISignerInfo() = default;
    virtual int32_t getVersion() = 0;
    virtual String getIssuer() = 0;             // X.500 text of the issuer name
    virtual ByteBuffer getSerialNumber() = 0;   // most significant byte first
    virtual int32_t getHashAlg() = 0;
    virtual int32_t getKeyAlg() = 0;
    virtual ByteBuffer getEncryptedHash() = 0;
    virtual SmartPtr<MinimalSequence<Attribute>> getAuthAttributes() = 0;
    virtual SmartPtr<MinimalSequence<Attribute>> getUnauthAttributes() = 0;
};

class ISigData : public ICryptMsgContent {
public:
    virtual int32_t getVersion() = 0;
    virtual ByteBuffer getInnerContent() = 0;
    virtual int32_t getInnerContentType() = 0;
    virtual SmartPtr<MinimalSequence<ByteBuffer>> getCertificates() = 0;
    virtual SmartPtr<MinimalSequence<ByteBuffer>> getCrls() = 0;
    virtual SmartPtr<MinimalSequence<SmartPtr<ISignerInfo>>> getSignerInfos() = 0;
};

// The result for one signer: its certificate (DER), the certificate's status (not validated here:
// all unknown) and whether the signature fails to match the content.
class SigMsgStatus {
public:
    SigMsgStatus(int32_t invalid, const CertValidationStatus& status, const ByteBuffer& certificate)
        : signerCertificate(certificate), certStatus(status), signatureInvalid(invalid) {}
    virtual ~SigMsgStatus() = default;
    ByteBuffer signerCertificate;
    CertValidationStatus certStatus;
    int32_t signatureInvalid;
};

class ICryptMsgDecoding : public ICryptoService {
public:
    virtual int32_t getOuterContentType(const ByteBuffer& message) = 0;
    virtual SmartPtr<ICryptMsgContent> getOuterContent(const ByteBuffer& message, int32_t messageType) = 0;
};

class ISigMsgVerification : public ICryptoService {
public:
    virtual void sigMsgVerInit(const ByteBuffer& message, bool contentIncluded) = 0;
    virtual void sigMsgVerUpdate(const ByteBuffer& part) = 0;
    // One status per signer, in signer order.
    virtual SmartPtr<MinimalSequence<SigMsgStatus>> isSigMsgValid(const ByteBuffer& lastPart) = 0;
};

}  // namespace Korvath::Crypto
