#pragma once
// The interface to the reader broker, a helper process that does CryptoAPI work on the caller's
// behalf, and the process-wide holder through which callers reach one. Nothing in the product
// installs a communicator, so every caller takes its local path.
#include <cstdint>
#include <string>
#include <vector>

#include "common/lib/framework/crypto/BrokerRecords.h"
#include "common/lib/framework/crypto/CertObjects.h"
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/DateTime.h"
#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::Crypto {

using Korvath::Util::ByteBuffer;
using Korvath::Util::DateTime;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

enum BrokerRequestCode : uint32_t {
    kBrokerCryptInitProv = 1,
    kBrokerIsAlgSupported = 2,
    kBrokerCryptImportKey = 3,
    kBrokerCryptImportPublicKeyInfo = 4,
    kBrokerGetPublicKeyLength = 5,
    kBrokerCryptGetKeyParam = 6,
    kBrokerCryptSetKeyParam = 7,
    kBrokerCryptDecrypt = 8,
    kBrokerCryptInitHash = 9,
    kBrokerCryptHashData = 10,
    kBrokerCryptGetHashParam = 11,
    kBrokerCryptSetHashParam = 12,
    kBrokerCryptSignHash = 13,
    kBrokerCertCreateCertificateContext = 14,
    kBrokerGetCertContextProperty = 15,
    kBrokerCertOpenSysStore = 16,
    kBrokerCryptVerifySignature = 17,
    kBrokerCreateCertificateChainEngine = 18,
    kBrokerGetCertificateChain = 19,
    kBrokerCertEnumCertificates = 20,
    kBrokerCertFindExt = 21,
    kBrokerCertGetName = 22,
    kBrokerParseKeyUsageExtension = 23,
    kBrokerParseCrlDistPointExtension = 24,
    kBrokerParseAuthInfoAccessExtension = 25,
    kBrokerParseCertPoliciesExtension = 26,
    kBrokerGetCertCtxInfo = 27,
    kBrokerGetCertContextInStoreProperty = 28,
    kBrokerCertFindCertificate = 29,
    kBrokerCertCreateCertificateContextInStore = 30,
    kBrokerCertFreeCertificateContext = 31,
    kBrokerValidateCertSignature = 32,
    kBrokerCryptDeriveKey = 33,
    kBrokerPbkdf2Sha1Tdes = 34,
    kBrokerCryptReleaseProv = 35,
    kBrokerGetBrokerExecutableFiles = 36,
    kBrokerGetRegValue = 37,
    kBrokerQueryWideString = 38,
    kBrokerGetIssuerCert = 39,
    kBrokerCreateCertValidation = 40,
    kBrokerReleaseCertValidation = 41,
    kBrokerSetCertValidationProfile = 42,
    kBrokerValidateCert = 43,
};

// Each operation returns the broker's result (true on success); a broker-side failure is not an
// exception, its code is GetLastBrokerError(). A lost or misbehaving broker (no answer, a reply to
// another request, a length that does not fit what was received) raises
// CAPIInternalFunctionFailedException. "Into the buffer": at most *length bytes are copied and
// *length becomes the count copied. Most requests act on what earlier ones established in the
// broker (its provider, key, hash, store and current certificate).
class IBrokerCommunicator {
public:
    virtual ~IBrokerCommunicator() = default;
    virtual bool CryptInitProv(const String& container, const String& provider, uint32_t type, uint32_t flags,
                               bool create, bool deleteOnRelease, uint32_t* handle) = 0;
    virtual bool CryptReleaseProv(uint32_t handle) = 0;
    virtual bool IsAlgSupported(uint32_t handle, uint32_t alg) = 0;
    // `publicKeyWord` 1: the blob is encrypted with the key of the previous import.
    virtual bool CryptImportKey(const ByteBuffer& blob, uint32_t publicKeyWord, uint32_t flags) = 0;
    virtual bool CryptDeriveKey(uint32_t handle, uint32_t alg, uint32_t flags) = 0;
    virtual bool CryptImportPublicKeyInfo(uint32_t handle, uint32_t encoding) = 0;
    virtual bool GetPublicKeyLength(uint32_t encoding, uint32_t* bits) = 0;
    virtual bool CryptGetKeyParam(uint32_t param, uint8_t* buffer, uint32_t* length, uint32_t flags) = 0;
    virtual bool CryptSetKeyParam(uint32_t param, const ByteBuffer& value, uint32_t flags) = 0;
    // Into `data` (*length bytes in; the plaintext, never longer, out).
    virtual bool CryptDecrypt(bool final, uint32_t flags, uint8_t* data, uint32_t* length) = 0;
    virtual bool ValidateCertSignature(const String& provider, uint32_t word, const ByteBuffer& keyBlob,
                                       uint32_t keySpec, uint32_t encoding, const ByteBuffer& certificate) = 0;
    virtual bool CryptInitHash(uint32_t handle, uint32_t alg) = 0;
    virtual bool CryptHashData(const uint8_t* data, uint32_t length, uint32_t flags) = 0;
    virtual bool CryptGetHashParam(uint32_t param, uint8_t* buffer, uint32_t* length, uint32_t flags) = 0;
    virtual bool CryptSetHashParam(uint32_t param, const ByteBuffer& value, uint32_t flags) = 0;
    // A signature longer than `bufferSize` is a malformed reply.
    virtual bool CryptSignHash(uint32_t keySpec, uint32_t flags, uint32_t bufferSize, ByteBuffer& signature) = 0;
    virtual bool CryptVerifySignature(const ByteBuffer& signature, uint32_t flags) = 0;
    virtual bool CreateCertificateChainEngine(uint32_t argument) = 0;
    virtual bool CertOpenSysStore(const String& storeName) = 0;
    // Into the buffer with a terminating zero (at most bufferSize - 1 bytes of text).
    virtual bool CertGetName(uint32_t nameType, uint32_t flags, char* buffer, uint32_t bufferSize) = 0;
    // A value longer than `bufferSize` is a malformed reply.
    virtual bool GetCertContextProperty(uint32_t propertyId, uint32_t bufferSize, ByteBuffer& value) = 0;
    // *length is the property's length; `value`, when given, gets at most bufferSize bytes of it.
    virtual bool GetCertContextInStoreProperty(uint32_t propertyId, uint32_t bufferSize, uint32_t* length,
                                               ByteBuffer* value) = 0;
    virtual bool ParseKeyUsageExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                                        uint32_t flags, uint32_t* bits) = 0;
    virtual bool ParseCrlDistPointExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                                            uint32_t flags, std::string& text) = 0;
    virtual bool ParseAuthInfoAccessExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                                              uint32_t flags, std::string& text) = 0;
    // On failure `policies` is left empty.
    virtual bool ParseCertPoliciesExtension(uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                                            uint32_t flags, std::vector<BrokerPolicy>& policies) = 0;
    virtual bool GetCertCtxInfo(uint32_t propertyId, BrokerKeyProvInfo& info) = 0;
    virtual bool CertFreeCertificateContext() = 0;
    virtual bool CertCreateCertificateContext(uint32_t encoding, const ByteBuffer& certificate,
                                              BrokerCertificate& context) = 0;
    virtual bool CertCreateCertificateContextInStore(uint32_t encoding, const ByteBuffer& certificate,
                                                     BrokerCertificate& context) = 0;
    // False at the end of the store.
    virtual bool CertEnumCertificates(BrokerCertificate& context) = 0;
    virtual bool CertFindCertificate(uint32_t encoding, uint32_t findFlags, uint32_t findType,
                                     BrokerCertificate& context) = 0;
    virtual bool CertFindExt(const std::string& oid, BrokerExtension& extension) = 0;
    virtual bool GetCertificateChain(uint32_t second, uint32_t first, uint32_t thirdSecondWord, uint32_t fourth,
                                     BrokerChain& chain) = 0;
    // Into `out` (at most `length` bytes).
    virtual bool Pbkdf2Sha1Tdes(const std::string& first, uint32_t second, const std::string& third, uint8_t* out,
                                uint32_t length) = 0;
    // Into `data` (at most *length bytes; *length becomes the value's length). On failure with broker
    // error 234 (more data) *length is the length needed and the answer is still false.
    virtual bool GetRegValue(uint32_t rootKey, const std::string& subKey, const std::string& valueName,
                             uint32_t* type, uint8_t* data, uint32_t* length) = 0;
    virtual bool QueryWideString(const String& text, uint32_t* word) = 0;
    virtual bool GetBrokerExecutableFiles(std::vector<std::string>& files) = 0;
    virtual bool GetIssuerCert(const ByteBuffer& certificate, ByteBuffer& issuer) = 0;
    virtual bool CreateCertValidation(uint32_t* validationId) = 0;
    virtual bool ReleaseCertValidation(uint32_t validationId) = 0;
    virtual bool SetCertValidationProfile(uint32_t validationId) = 0;
    // All unknown when the broker answers false.
    virtual CertValidationStatus ValidateCert(uint32_t validationId, const ByteBuffer& certificate,
                                              const DateTime& time) = 0;
    virtual uint32_t GetLastBrokerError() = 0;

    // Modules whose provider lives in the broker; each keeps `profile` for the time-out setting.
    virtual SmartPtr<ICryptoServiceProvider> CreateModule(SmartPtr<IProfileReader> profile, const String& provider,
                                                          int32_t providerType, uint32_t flags) = 0;
    virtual SmartPtr<ICryptoServiceProvider> CreateVerifyContextModule(SmartPtr<IProfileReader> profile) = 0;
    virtual SmartPtr<ICryptoServiceProvider> CreateModuleForKey(const String& container, int32_t keySpec,
                                                                SmartPtr<IProfileReader> profile,
                                                                const String& provider, int32_t providerType,
                                                                uint32_t flags, const ByteBuffer& certificate) = 0;
};

// A copy of the process-wide holder; empty unless a test installed one.
SmartPtr<IBrokerCommunicator> getBrokerCommunicator();
// TEST-ONLY: no product path installs a communicator. Empty removes it.
void setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator> communicator);

}  // namespace Korvath::Crypto
