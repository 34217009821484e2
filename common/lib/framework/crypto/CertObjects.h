#pragma once
// Values describing one certificate: the digital id, the decoded record with its extensions, public-key
// records and the validation status.
#include <cstdint>
#include <vector>

#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/DateTime.h"
#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::Crypto {

using Korvath::Util::ByteBuffer;
using Korvath::Util::DateTime;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

class IPrivateInfo;

class IDigitalId {
public:
    virtual ~IDigitalId() = default;
    virtual String getFriendlyName() = 0;
    virtual ByteBuffer getCertificate() = 0;   // DER
    virtual SmartPtr<IPrivateInfo> getPrivateInfo() = 0;
};

class CAPIDigitalId : public IDigitalId {
public:
    String getFriendlyName() override { return friendlyName_; }
    ByteBuffer getCertificate() override { return certificate_; }
    SmartPtr<IPrivateInfo> getPrivateInfo() override { return privateInfo_; }
    virtual void setFriendlyName(const String& name) { friendlyName_ = name; }
    virtual void setCertificate(const ByteBuffer& der) { certificate_ = der; }
    virtual void setPrivateInfo(const SmartPtr<IPrivateInfo>& info) { privateInfo_ = info; }

private:
    String friendlyName_;
    ByteBuffer certificate_;
    SmartPtr<IPrivateInfo> privateInfo_;
};

class ICertExtension {
public:
    virtual ~ICertExtension() = default;
    virtual bool isCritical() const = 0;
    virtual String getOID() const = 0;
    virtual String getName() const = 0;
    virtual String getValue() const = 0;
    virtual void setCritical(bool critical) = 0;
};

class CertExtensionBase : public ICertExtension {
public:
    bool isCritical() const override { return critical_; }
    void setCritical(bool critical) override { critical_ = critical; }

private:
    bool critical_ = false;
};

// Key-usage bits: 0x1 digital signature, 0x2 non-repudiation, 0x4 key encipherment, 0x8 data
// encipherment, 0x10 key agreement, 0x20 certificate signature, 0x40 offline CRL signature, 0x80 CRL
// signature, 0x100 encipherment only.
class KeyUsageExtension : public CertExtensionBase {
public:
    explicit KeyUsageExtension(int32_t flags) : flags_(flags) {}
    String getOID() const override { return u"2.5.29.15"; }
    String getName() const override { return u"Key usage"; }
    String getValue() const override;
    bool hasDigitalSignature() const { return flags_ & 0x1; }
    bool hasNonRepudiation() const { return flags_ & 0x2; }
    bool hasKeyEncipherment() const { return flags_ & 0x4; }
    bool hasDataEncipherment() const { return flags_ & 0x8; }
    bool hasKeyAgreement() const { return flags_ & 0x10; }
    bool hasCertificateSignature() const { return flags_ & 0x20; }
    bool hasOfflineCrlSignature() const { return flags_ & 0x40; }
    bool hasCrlSignature() const { return flags_ & 0x80; }
    bool hasEnciphermentOnly() const { return flags_ & 0x100; }
    void addFlags(int32_t flags) { flags_ |= flags; }
    // Every required bit among the nine is set.
    bool matches(int32_t required) const;
    int32_t flags() const { return flags_; }

private:
    int32_t flags_;
};

class TextExtension : public CertExtensionBase {
public:
    String getValue() const override { return text_; }
    String getText() const { return text_; }
    void setText(const String& text) { text_ = text; }

private:
    String text_;
};

class CRLDistPointExtension : public TextExtension {
public:
    String getOID() const override { return u"2.5.29.31"; }
    String getName() const override { return u"CRL Distribution Point"; }
};

class AuthInfoAccessExtension : public TextExtension {
public:
    String getOID() const override { return u"1.3.6.1.5.5.7.1.1"; }
    String getName() const override { return u"Authority Information Access"; }
};

class CertPoliciesExtension : public CertExtensionBase {
public:
    String getOID() const override { return u"2.5.29.32"; }
    String getName() const override { return u"Certificate Policies"; }
    String getValue() const override;
    void addPolicy(const String& oid);
    // Whole identifiers only: "1.2.3" does not match "1.2.3.4".
    bool containsPolicy(const String& oid) const;

private:
    String joined_;
    std::vector<String> policies_;
};

enum CertExtensionKind : int32_t { kKeyUsage = 0, kCrlDistPoint = 1, kAuthInfoAccess = 2, kCertPolicies = 3 };

struct CertInfo {
    int32_t version = 0;
    ByteBuffer serialNumber;   // most significant byte first
    int32_t signatureAlgorithm = 0;
    String issuer;
    DateTime notBefore;
    DateTime notAfter;
    String subject;
    String subjectDisplayName;
    int32_t publicKeyAlgorithm = 0;
    int32_t publicKeyLength = 0;
    std::vector<SmartPtr<ICertExtension>> extensions;
    ByteBuffer thumbprint;

    // The first extension of that kind, or an empty pointer; another kind: InvalidArgumentException.
    SmartPtr<ICertExtension> getCertExtension(int32_t kind) const;
};

struct PubKeyStruct {
    explicit PubKeyStruct(int32_t alg) : algorithm(alg) {}
    virtual ~PubKeyStruct() = default;
    int32_t algorithm;
    int32_t keyLength = 0;
    String keyText;   // Base64 of the subject public key bits
};

struct RsaPubKeyStruct : PubKeyStruct {
    RsaPubKeyStruct() : PubKeyStruct(1) {}
    ByteBuffer exponent;   // 4 bytes, most significant first
    ByteBuffer modulus;
};

struct DsaPubKeyStruct : PubKeyStruct {
    DsaPubKeyStruct() : PubKeyStruct(2) {}
    ByteBuffer p, q, g, y, j, seed;
};

// Tri-states: 0 no, 1 yes, 2 unknown.
class CertValidationStatus {
public:
    int32_t signatureInvalid = 0;
    int32_t expired = 0;
    int32_t currentlyExpired = 0;
    int32_t notYetValid = 0;
    int32_t untrusted = 0;
    int32_t revoked = 0;
    int32_t selfSigned = 0;
    int32_t fipsAlgorithmRejected = 0;
    int32_t fipsIssuerRejected = 0;
    int32_t pathIncomplete = 0;
    int32_t policyInvalid = 0;
    int32_t validationCode = 10;   // revocation reason; 10 none
    int32_t revocationMode = 2;    // 0 CRL, 1 OCSP, 2 none
    String revocationSource;
    bool onlineChecked = false;

    void setAllUnknown();
    // 0 valid, 1 invalid, 2 unknown, ignoring the findings whose bits are in the mask.
    int getOverallStatus(int ignoreMask) const;
};

}  // namespace Korvath::Crypto
