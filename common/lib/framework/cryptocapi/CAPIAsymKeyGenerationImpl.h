/*
 * Splits key generation into a base class that does the work and thin classes that put it behind
 * the interfaces. The derived generation classes add no state and differ only in the key spec and
 * the outputs they ask the base for. Export stands apart and shares with them only the way it is
 * given a module.
 */
#pragma once
// Key-pair generation (services 10 and 11), optionally with a self-signed certificate or a PKCS#10
// request, and export of the module's key pair (service 12).
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

// The request subject "CN=..., O=..., ..." with every value quoted, so that separators and quotes in
// a part stay inside it.
String subjectText(const SubjectNameParts& parts);

// Holds the shared generation path, which callers reach through the public methods of the derived
// classes.
class CAPIAsymKeyGenerationBase {
public:
    explicit CAPIAsymKeyGenerationBase(const SmartPtr<CAPIModule>& module) : module_(module) {}
    virtual ~CAPIAsymKeyGenerationBase() = default;

protected:
    // Null pointers choose the work: a null privateKeyBlob ends the call at once, tmpl and
    // certificate count only as a pair, and so do subject and request. keySize is in bits, from
    // 512 to 65535, and at most 1024 for DSA.
    virtual void _generateSigKeyPairAndCert(const AsymKeyParams& params, int32_t keySize, int32_t keySpec,
                                            ByteBuffer* privateKeyBlob, ByteBuffer* publicKeyInfo,
                                            const CertTemplate* tmpl, ByteBuffer* certificate,
                                            const SubjectNameParts* subject, ByteBuffer* request);
    // Must run while prov still holds the key, since it reads the public half from there and signs
    // with the private half.
    virtual void _generateKeyInfoAndCertRequest(pc::HCRYPTPROV prov, int32_t keyAlg, int32_t keySpec,
                                                ByteBuffer& publicKeyInfo, const SubjectNameParts* subject,
                                                ByteBuffer* request);

    SmartPtr<CAPIModule> module_;
};

class CAPIAsymKeyGenerationImpl : public CAPIAsymKeyGenerationBase, public IAsymKeyGeneration {
public:
    explicit CAPIAsymKeyGenerationImpl(const SmartPtr<CAPIModule>& module) : CAPIAsymKeyGenerationBase(module) {}
    void generateSigKeyPair(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                            ByteBuffer* publicKeyInfo) override;
    // publicKeyInfo may be null, here and in the other generate methods; the certificate is still
    // made.
    void generateSigKeyPairAndCert(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                                   ByteBuffer* publicKeyInfo, const CertTemplate& tmpl, ByteBuffer& certificate) override;
    void generateExchKeyPair(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                             ByteBuffer* publicKeyInfo) override;
    void generateExchKeyPairAndCert(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                                    ByteBuffer* publicKeyInfo, const CertTemplate& tmpl,
                                    ByteBuffer& certificate) override;
};

class CAPIAsymKeyGenerationExImpl : public CAPIAsymKeyGenerationBase, public IAsymKeyGenerationEx {
public:
    explicit CAPIAsymKeyGenerationExImpl(const SmartPtr<CAPIModule>& module) : CAPIAsymKeyGenerationBase(module) {}
    void generateKeyPairAndCertRequest(const AsymKeyParams& params, int32_t keySize, ByteBuffer& privateKeyBlob,
                                       ByteBuffer* publicKeyInfo, const SubjectNameParts& subject,
                                       ByteBuffer& request) override;
};

// Needs a key pair that the module already has, so it does not derive from the generation base.
class CAPIAsymKeyExportationImpl : public IAsymKeyExportation {
public:
    explicit CAPIAsymKeyExportationImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    // A null keyPair is ignored. The blob is handed over only on success, so a failed export
    // leaves *keyPair unchanged.
    void exportKeyPair(ByteBuffer* keyPair) override;

private:
    // Asked for the provider handle, key spec and key algorithm at each export; none of them is
    // kept here.
    SmartPtr<CAPIModule> module_;
};

}  // namespace Korvath::Crypto
