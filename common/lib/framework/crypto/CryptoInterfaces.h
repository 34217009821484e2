#pragma once
// The service model: a crypto module hands out services by id; a private-key reference opens a module
// on its key. Interfaces of services built elsewhere are declared by the code that implements them.
#include <cstdint>
#include <list>

#include "common/lib/framework/crypto/CertObjects.h"
#include "common/lib/framework/crypto/CryptoTypes.h"
#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/DateTime.h"
#include "common/lib/framework/util/SmartPtr.h"

namespace Korvath::Crypto {

using Korvath::Profile::IProfileReader;
using Korvath::Util::ByteBuffer;
using Korvath::Util::DateTime;
using Korvath::Util::SmartPtr;
using Korvath::Util::WeakPtr;

class ICryptoService {
public:
    virtual ~ICryptoService() = default;
};

class ICryptoServiceProvider {
public:
    virtual SmartPtr<ICryptoService> getService(int32_t serviceId) = 0;
    virtual bool hasPrivateSession() = 0;
    virtual int32_t getPrivateKeyType() = 0;   // 1 RSA, 2 DSA
    virtual int32_t getModuleId(int32_t serviceId) = 0;

protected:
    ~ICryptoServiceProvider() = default;   // destroyed through the implementation
};

class IPrivateInfo {
public:
    virtual ~IPrivateInfo() = default;
    virtual int32_t getKind() = 0;
    // A module opened on the key; a non-empty certificate names the key.
    virtual SmartPtr<ICryptoServiceProvider> createModule(const ByteBuffer& certificate) = 0;
    virtual SmartPtr<IProfileReader> getProperties() = 0;
};

class IHashing : public ICryptoService {
public:
    virtual void hashInit(int32_t hashAlg) = 0;
    virtual void hashUpdate(const ByteBuffer& data) = 0;
    virtual ByteBuffer getDigest() = 0;
};

class ISecureRandom : public ICryptoService {
public:
    virtual void randSeed(const ByteBuffer& seed) = 0;
    virtual ByteBuffer getRandData(int32_t length) = 0;
};

class IHMAC : public ICryptoService {
public:
    virtual void hmacInit(int32_t hashAlg, const ByteBuffer& key) = 0;
    virtual void hmacUpdate(const ByteBuffer& data) = 0;
    virtual ByteBuffer getHMAC() = 0;
};

// Marks the digest form of sigGenUpdate.
struct Digest {
    explicit Digest(const ByteBuffer& value) : bytes(value) {}
    ByteBuffer bytes;
};

class ISigGeneration : public ICryptoService {
public:
    virtual void sigGenInit(const SigParams& params) = 0;
    virtual void sigGenUpdate(const ByteBuffer& data) = 0;
    // A finished digest; its size must be the algorithm's.
    virtual void sigGenUpdate(const Digest& digest) = 0;
    virtual void getSignature(ByteBuffer& signature) = 0;
};

class ISigVerification : public ICryptoService {
public:
    virtual void sigVerInitWithCert(const SigParams& params, const ByteBuffer& certificate,
                                    const ByteBuffer& signature) = 0;
    virtual void sigVerUpdate(const ByteBuffer& data) = 0;
    virtual bool isSigValid() = 0;
    virtual void setDigest(const ByteBuffer& digest) = 0;
};

class ISigMsgGeneration : public ICryptoService {
public:
    virtual void sigMsgGenInit(const ByteBuffer& signerCertificate, const SigParams& params) = 0;
    virtual void sigMsgGenUpdate(const ByteBuffer& data) = 0;
    virtual void getSignature(ByteBuffer& message) = 0;
};

class ICertDecoding : public ICryptoService {
public:
    virtual CertInfo decodeCert(const ByteBuffer& certificate, int32_t option) = 0;
    virtual SmartPtr<PubKeyStruct> getPubKeyStruct(const ByteBuffer& certificate) = 0;
};

// Implemented by the certificate-validation services.
class ICertValidation : public ICryptoService {
public:
    virtual void setProfile(SmartPtr<IProfileReader> profile) = 0;
    virtual CertValidationStatus validateCert(const ByteBuffer& certificate, const DateTime& time) = 0;
    virtual CertValidationStatus validateCertForSigning(const ByteBuffer& certificate, const DateTime& time,
                                                        int32_t hashAlg) = 0;
};

// What a listing keeps. Extension flags: 0x1 issuer must contain the issuer text, 0x2 must not (0x1
// wins), 0x8 the policies must hold the policy identifier.
struct SearchCriteria {
    String subject;
    String issuer;
    String policy;
    int32_t extFlags = 0;
    int32_t keyUsageFlags = 0;
    SmartPtr<ICertValidation> validation;
    int32_t ignoreMask = 0;
    bool machineStore = false;
};

class IIdListing : public ICryptoService {
public:
    virtual void listId(const SearchCriteria& criteria, std::list<SmartPtr<IDigitalId>>& ids) = 0;
};

}  // namespace Korvath::Crypto
