#pragma once
// Services of encryption, key generation, key export and certificate generation.
#include <cstdint>

#include "common/lib/framework/crypto/CryptoInterfaces.h"

namespace Korvath::Crypto {

// Symmetric algorithm, mode (0 or 1 CBC, 2 CFB, 3 ECB) and initialisation vector (empty: none).
struct SymParams {
    SymParams(int32_t algorithm, int32_t cipherMode, const ByteBuffer& initVector = ByteBuffer())
        : symAlg(algorithm), mode(cipherMode), iv(initVector) {}
    int32_t symAlg;
    int32_t mode;
    ByteBuffer iv;
};

class ISymEncryption : public ICryptoService {
public:
    virtual void symEncInit(const SymParams& params, const ByteBuffer& key) = 0;
    virtual void symEncInitFromPassword(const SymParams& params, int32_t keySize, const String& passPhrase,
                                        int32_t unused, int32_t hashAlg) = 0;
    virtual void symEncUpdate(ByteBuffer& out, const ByteBuffer& data) = 0;
    virtual void symEncFinal(ByteBuffer& out, const ByteBuffer& data) = 0;
};

class ISymDecryption : public ICryptoService {
public:
    virtual void symDecInit(const SymParams& params, const ByteBuffer& key) = 0;
    virtual void symDecInitFromPassword(const SymParams& params, int32_t keySize, const String& passPhrase,
                                        int32_t unused, int32_t hashAlg) = 0;
    virtual void symDecUpdate(ByteBuffer& out, const ByteBuffer& data) = 0;
    virtual void symDecFinal(ByteBuffer& out, const ByteBuffer& data) = 0;
};

// Padding: 0 or 1 PKCS#1 v1.5, 2 OAEP. Option bit 0x1 keeps CryptoAPI's block byte order.
struct AsymParams {
    AsymParams(int32_t paddingType, int32_t options) : padding(paddingType), option(options) {}
    int32_t padding;
    int32_t option;
};

class IAsymEncryption : public ICryptoService {
public:
    virtual void asymEncInitWithCert(const AsymParams& params, const ByteBuffer& certificate) = 0;
    virtual void asymEncUpdate(ByteBuffer& out, const ByteBuffer& data) = 0;
    virtual void asymEncFinal(ByteBuffer& out, const ByteBuffer& data) = 0;
};

class IAsymDecryption : public ICryptoService {
public:
    virtual void asymDecInit(const AsymParams& params) = 0;
    virtual void asymDecUpdate(ByteBuffer& out, const ByteBuffer& data) = 0;
    virtual void asymDecFinal(ByteBuffer& out, const ByteBuffer& data) = 0;
};

// What a generated certificate says: serial most significant byte first; issuer and subject are
// each written as one common name.
struct CertTemplate {
    ByteBuffer serialNumber;
    String issuerName;
    DateTime notBefore;
    DateTime notAfter;
    String subjectName;
};

class ICertGeneration : public ICryptoService {
public:
    // The public key in the flat form of CAPIMisc::serializePubKeyInfo.
    virtual void generateCert(const ByteBuffer& publicKeyInfo, const CertTemplate& tmpl, ByteBuffer& certificate) = 0;
};

// The first field is the key algorithm: 1 RSA, 2 DSA.
struct AsymKeyParams {
    explicit AsymKeyParams(int32_t algorithm) : keyAlg(algorithm) {}
    int32_t keyAlg;
};

struct SubjectNameParts {
    String commonName;
    String organisation;
    String organisationalUnit;
    String locality;
    String state;
    String country;
    String email;
};

class IAsymKeyGeneration : public ICryptoService {
public:
    virtual void generateSigKeyPair(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                                    ByteBuffer* publicKeyInfo) = 0;
    virtual void generateSigKeyPairAndCert(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                                           ByteBuffer* publicKeyInfo, const CertTemplate& tmpl,
                                           ByteBuffer& certificate) = 0;
    virtual void generateExchKeyPair(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                                     ByteBuffer* publicKeyInfo) = 0;
    virtual void generateExchKeyPairAndCert(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                                            ByteBuffer* publicKeyInfo, const CertTemplate& tmpl,
                                            ByteBuffer& certificate) = 0;
};

class IAsymKeyGenerationEx : public ICryptoService {
public:
    virtual void generateKeyPairAndCertRequest(const AsymKeyParams& params, int32_t keySize,
                                               ByteBuffer& privateKeyBlob, ByteBuffer* publicKeyInfo,
                                               const SubjectNameParts& subject, ByteBuffer& request) = 0;
};

class IAsymKeyExportation : public ICryptoService {
public:
    // A PRIVATEKEYBLOB of the module's key; a null buffer does nothing.
    virtual void exportKeyPair(ByteBuffer* keyPair) = 0;
};

}  // namespace Korvath::Crypto
