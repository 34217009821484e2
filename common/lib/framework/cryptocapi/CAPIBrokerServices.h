#pragma once
// The services of a broker module: each keeps its local twin's steps, checks and texts, and makes
// the broker request of the same meaning where the twin calls CryptoAPI. The broker keeps the
// provider, hash and key they work on, so one service's requests must not interleave with another's.
#include "common/lib/framework/cryptocapi/CAPICertDecodingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIHashingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIIdListingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIModuleWithBroker.h"
#include "common/lib/framework/cryptocapi/CAPISigGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPISigVerificationImpl.h"
#include "common/lib/framework/cryptocapi/CAPISymmetricImpl.h"

namespace Korvath::Crypto {

// A provider the broker opened for one service, released with it (or when replaced).
class BrokerProvider {
public:
    BrokerProvider() = default;
    ~BrokerProvider();
    BrokerProvider(const BrokerProvider&) = delete;
    BrokerProvider& operator=(const BrokerProvider&) = delete;
    // Releases the one held, then holds `handle`.
    void reset(uint32_t handle = 0);
    uint32_t get() const { return handle_; }

private:
    uint32_t handle_ = 0;
};

class CAPIHashingImplWithBroker : public CAPIHashingImpl {
public:
    explicit CAPIHashingImplWithBroker(const SmartPtr<CAPIModule>& module);
    void hashInit(int32_t hashAlg) override;
    void hashUpdate(const ByteBuffer& data) override;
    ByteBuffer getDigest() override;
    virtual uint32_t getRemoteProviderHandle() { return module_->getRemoteProviderHandle(); }

private:
    CAPIModuleWithBroker* module_;
    bool started_ = false;   // the broker holds a hash of ours
};

class CAPISigGenerationImplWithBroker : public CAPISigGenerationImpl {
public:
    explicit CAPISigGenerationImplWithBroker(const SmartPtr<CAPIModule>& module);
    void sigGenInit(const SigParams& params) override;
    void sigGenUpdate(const ByteBuffer& data) override;
    // The size is checked against the broker's hash, then the digest set there.
    void sigGenUpdate(const Digest& digest) override;
    void getSignature(ByteBuffer& signature) override;
    virtual void setDigest(const ByteBuffer& digest);
    virtual uint32_t getRemoteProviderHandle() { return module_->getRemoteProviderHandle(); }

private:
    CAPIModuleWithBroker* module_;
    int32_t option_ = 0;
    bool started_ = false;
};

class CAPISigVerificationImplWithBroker : public CAPISigVerificationImpl {
public:
    explicit CAPISigVerificationImplWithBroker(const SmartPtr<CAPIModule>& module);
    void sigVerInitWithCert(const SigParams& params, const ByteBuffer& certificate, const ByteBuffer& signature) override;
    void sigVerUpdate(const ByteBuffer& data) override;
    bool isSigValid() override;
    void setDigest(const ByteBuffer& digest) override;

private:
    int32_t option_ = 0;
    ByteBuffer signature_;
    BrokerProvider provider_;   // the broker's verification context
    bool started_ = false;
};

// Decoding by the broker: the record it makes of the certificate, its names, key length, thumbprint
// and extensions, each asked of the broker's current certificate.
class CAPICertDecodingImplWithBroker : public CAPICertDecodingImpl {
public:
    explicit CAPICertDecodingImplWithBroker(const SmartPtr<CAPIModule>& module) : CAPICertDecodingImpl(module) {}
    CertInfo decodeCert(const ByteBuffer& certificate, int32_t option = 0) override;
    SmartPtr<PubKeyStruct> getPubKeyStruct(const ByteBuffer& certificate) override;
    // Only whether there are extensions is taken from `extensions`: the broker looks them up.
    void _parseExtensions(const std::vector<pc::CERT_EXTENSION>& extensions, CertInfo& info) override;
    void _parseKeyUsageExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) override;
    void _parseCrlDistPointExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) override;
    void _parseAuthInfoAccessExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) override;
    void _parseCertPoliciesExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) override;
    virtual ByteBuffer _getCertThumbPrint();
};

// Listing of the broker's store. The machine store is listed locally, as the local listing does it.
class CAPIIdListingImplWithBroker : public CAPIIdListingImpl {
public:
    explicit CAPIIdListingImplWithBroker(const SmartPtr<CAPIModule>& module) : CAPIIdListingImpl(module) {}
    void listId(const SearchCriteria& criteria, std::list<SmartPtr<IDigitalId>>& ids) override;
    void _listIdFromSystemStore(const SearchCriteria& criteria, const String& storeName,
                                std::list<SmartPtr<IDigitalId>>& ids) override;
};

// Symmetric decryption with the key in the broker; the software DES path stays local.
class CAPISymDecryptionImplWithBroker : public CAPISymDecryptionImpl {
public:
    explicit CAPISymDecryptionImplWithBroker(const SmartPtr<CAPIModule>& module) : CAPISymDecryptionImpl(module) {}

protected:
    void _reset() override;
    void _deriveKey(int32_t symAlg, int32_t keySize, const String& passPhrase, int32_t unused, int32_t hashAlg) override;
    void _importKey(int32_t symAlg, const ByteBuffer& key) override;
    void _setParam(const SymParams& params) override;
    void _symDecUpdate(ByteBuffer& out, const ByteBuffer& data, bool final) override;

private:
    void blockLengthFromBroker(const char* function);
    bool brokerKey_ = false;
    BrokerProvider provider_;   // the broker's provider of the key
};

// The broker's record of a certificate as the CryptoAPI structure.
pc::CERT_INFO certInfoOf(const BrokerCertificate& record);

class CAPICertValidationImplWithBrokerEx : public ICertValidation {
public:
    CAPICertValidationImplWithBrokerEx();
    ~CAPICertValidationImplWithBrokerEx() override;
    // The broker holds the settings; the profile itself is not sent.
    void setProfile(SmartPtr<IProfileReader> profile) override;
    CertValidationStatus validateCert(const ByteBuffer& certificate, const DateTime& time) override;
    // Not offered by the broker: InternalFunctionFailedException.
    CertValidationStatus validateCertForSigning(const ByteBuffer& certificate, const DateTime& time,
                                                int32_t hashAlg) override;

private:
    uint32_t id_ = 0;
};

}  // namespace Korvath::Crypto
