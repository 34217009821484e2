#pragma once
// Certificate decoding (service 16): the record with its supported extensions, and the public key.
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPICertDecodingImpl : public ICertDecoding {
public:
    explicit CAPICertDecodingImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    CertInfo decodeCert(const ByteBuffer& certificate, int32_t option = 0) override;
    SmartPtr<PubKeyStruct> getPubKeyStruct(const ByteBuffer& certificate) override;
    // decodeCert without the fields that only describe (names, serial, algorithms, dates): they never
    // refuse a certificate, so it refuses exactly the certificates decodeCert refuses.
    CertInfo decodeExtensions(const ByteBuffer& certificate);

    // Each appends its extension to `info`; a value that does not decode raises
    // CAPIInternalFunctionFailedException.
    virtual void _parseExtensions(const std::vector<pc::CERT_EXTENSION>& extensions, CertInfo& info);
    virtual void _parseKeyUsageExtension(const pc::CERT_EXTENSION& ext, CertInfo& info);
    virtual void _parseCrlDistPointExtension(const pc::CERT_EXTENSION& ext, CertInfo& info);
    virtual void _parseAuthInfoAccessExtension(const pc::CERT_EXTENSION& ext, CertInfo& info);
    virtual void _parseCertPoliciesExtension(const pc::CERT_EXTENSION& ext, CertInfo& info);

private:
    CertInfo decode(const ByteBuffer& certificate, bool withFields);
    SmartPtr<CAPIModule> module_;
};

// Helpers of certificate contexts: friendly name (empty when absent), name as X.500 text, SHA-1 thumbprint.
String certFriendlyName(pc::PCCERT_CONTEXT cert);
String certNameToText(const pc::CERT_NAME_BLOB& name, uint32_t flags = 0);
ByteBuffer certThumbprint(pc::PCCERT_CONTEXT cert);
// The fields of a record that the certificate states itself (version, serial, algorithms, names, times).
void decodeCertInfoFields(const pc::CERT_INFO& ci, CertInfo& info);
// The public key's components (RSA or DSA) from its key information.
SmartPtr<PubKeyStruct> pubKeyStructOf(const pc::CERT_PUBLIC_KEY_INFO& spki);

}  // namespace Korvath::Crypto
