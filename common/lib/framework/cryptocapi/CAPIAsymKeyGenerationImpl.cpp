/*
 * Generates key pairs in a temporary container and returns them as blobs, and exports the pair the
 * module already holds. The public generate methods are thin: each calls
 * _generateSigKeyPairAndCert with a key spec and null for what it does not want. That method makes
 * the key, exports the private part, then has _generateKeyInfoAndCertRequest produce the public
 * key info and, when asked, a signed request; the certificate comes last because it is built from
 * that info. exportKeyPair shares none of this path and works on the module's own provider.
 */
#include "common/lib/framework/cryptocapi/CAPIAsymKeyGenerationImpl.h"

#include <cstring>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPICertGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Encode.h"
#include "platform/crypt/NameText.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

namespace {
constexpr const char* kGen = "CAPIAsymKeyGenerationBase::_generateSigKeyPairAndCert";
constexpr const char* kReq = "CAPIAsymKeyGenerationBase::_generateKeyInfoAndCertRequest";

// Puts the value in double quotes and doubles each quote inside it, the escape that CertStrToNameW
// understands: A"B becomes "A""B". Copying stops at the first null character.
String quotedValue(const String& value) {
    std::u16string out(u"\"");
    for (const char16_t* p = value.c_str(); *p; ++p) {
        if (*p == u'"') out += u'"';
        out += *p;
    }
    out += u'"';
    return String(out.c_str());
}

// The first call has no buffer and only asks for the size, the second fills the blob, and the
// resize cuts it to what was written. sizeApi and api let the error name the call that failed.
ByteBuffer exportPrivateBlob(pc::HCRYPTKEY key, const char* sizeApi, const char* api, const char* function) {
    platform::DWORD size = 0;
    // No key is passed to encrypt the blob, so it holds the private key in the clear.
    if (!pc::CryptExportKey(key, nullptr, pc::PRIVATEKEYBLOB, 0, nullptr, &size)) throwCapiFailure(sizeApi, function, __LINE__);
    ByteBuffer blob(static_cast<int>(size), 0);
    if (!pc::CryptExportKey(key, nullptr, pc::PRIVATEKEYBLOB, 0, blob.data(), &size)) throwCapiFailure(api, function, __LINE__);
    blob.resize(static_cast<int>(size));
    return blob;
}
}  // namespace

String subjectText(const SubjectNameParts& parts) {
    // CN is written even when it is empty; the other parts are left out then. A commonName of Ann
    // and a country of DE give CN="Ann",C="DE".
    String text = String(u"CN=") + quotedValue(parts.commonName);
    const std::pair<const char16_t*, const String*> rest[] = {
        {u",O=", &parts.organisation}, {u",OU=", &parts.organisationalUnit}, {u",L=", &parts.locality},
        {u",S=", &parts.state},        {u",C=", &parts.country},             {u",E=", &parts.email}};
    for (const auto& [key, value] : rest)
        if (!value->is_empty()) text = text + String(key) + quotedValue(*value);
    return text;
}

void CAPIAsymKeyGenerationBase::_generateSigKeyPairAndCert(const AsymKeyParams& params, int32_t keySize,
                                                           int32_t keySpec, ByteBuffer* privateKeyBlob,
                                                           ByteBuffer* publicKeyInfo, const CertTemplate* tmpl,
                                                           ByteBuffer* certificate, const SubjectNameParts* subject,
                                                           ByteBuffer* request) {
    // The private key is the one required result: without a place for it nothing is made, not even
    // a certificate or a request.
    if (!privateKeyBlob) return;
    if (keySize < 512) throw InvalidArgumentException(u"size (too small)", u"CAPI", String(kGen), KORVATH_CRYPTO_WHERE);
    // The size travels in the upper 16 bits of the flags: a larger one would wrap to another size.
    if ((params.keyAlg == kDsa && keySize > 1024) || keySize > 0xFFFF)
        throw InvalidArgumentException(u"size (too big)", u"CAPI", String(kGen), KORVATH_CRYPTO_WHERE);
    // The key lives only as long as this call: a container of its own, deleted afterwards.
    CryptProv container;
    container.initTemporary(static_cast<int32_t>(CAPIMisc::asymKeyAlgToProviderType(params.keyAlg)));
    // Declared after container, so the key handle is destroyed before the container that holds the
    // key.
    CryptKey key;
    // keySpec goes where an algorithm would: CryptGenKey takes AT_SIGNATURE or AT_KEYEXCHANGE
    // there. A size of 2048 becomes 0x08000000 in the flags, and CRYPT_EXPORTABLE has to be set or
    // the export below fails.
    key.initGenerate(container.get(), static_cast<pc::ALG_ID>(keySpec),
                     (static_cast<platform::DWORD>(keySize) << 16) | pc::CRYPT_EXPORTABLE);
    *privateKeyBlob = exportPrivateBlob(key.get(), "CryptExportKey priv (size)", "CryptExportKey priv", kGen);
    // Filled even when the caller wants no publicKeyInfo, because signCertificate needs it. If a
    // step from here on throws, *privateKeyBlob is already set.
    ByteBuffer info;
    _generateKeyInfoAndCertRequest(container.get(), params.keyAlg, keySpec, info, subject, request);
    if (tmpl && certificate) signCertificate(container.get(), keySpec, params.keyAlg, info, *tmpl, *certificate);
    if (publicKeyInfo) *publicKeyInfo = info;
}

void CAPIAsymKeyGenerationBase::_generateKeyInfoAndCertRequest(pc::HCRYPTPROV prov, int32_t keyAlg, int32_t keySpec,
                                                               ByteBuffer& publicKeyInfo,
                                                               const SubjectNameParts* subject, ByteBuffer* request) {
    pc::CERT_PUBLIC_KEY_INFO info;
    if (!pc::CryptExportPublicKeyInfoEx(prov, static_cast<platform::DWORD>(keySpec), pc::kDefaultEncoding,
                                        CAPIMisc::asymKeyAlgToOID(keyAlg), 0, nullptr, &info))
        throwCapiFailure("CryptExportPublicKeyInfoEx", kReq, __LINE__);
    // Done before the return below: the key info is wanted in any case, the request only when both
    // subject and request are given.
    CAPIMisc::serializePubKeyInfo(&info, &publicKeyInfo);
    if (!subject || !request) return;

    const String text = subjectText(*subject);
    platform::DWORD size = 0;
    if (!pc::CertStrToNameW(pc::kDefaultEncoding, text.c_str(), pc::CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
        throwCapiFailure("CertStrToName (size)", kReq, __LINE__);
    pc::CERT_REQUEST_INFO req;
    req.subject.resize(size);
    if (!pc::CertStrToNameW(pc::kDefaultEncoding, text.c_str(), pc::CERT_X500_NAME_STR, nullptr, req.subject.data(),
                            &size, nullptr))
        throwCapiFailure("CertStrToName", kReq, __LINE__);
    req.subject.resize(size);
    // 0 is the number PKCS #10 gives to its version 1.
    req.version = 0;
    req.subjectPublicKeyInfo = info;
    // Signed with the key's own algorithm: a DSA key cannot make an RSA signature.
    pc::CRYPT_ALGORITHM_IDENTIFIER algorithm;
    algorithm.oid = CAPIMisc::sigAlgToOID(keyAlg == kDsa ? kDsaSha1 : kRsaSha1);
    // size still holds the length of the name and is cleared before it serves for the request.
    size = 0;
    if (!pc::CryptSignAndEncodeCertificate(prov, static_cast<platform::DWORD>(keySpec), pc::kDefaultEncoding, req,
                                           &algorithm, nullptr, &size))
        throwCapiFailure("CryptSignAndEncodeCertificate (size)", kReq, __LINE__);
    ByteBuffer out(static_cast<int>(size), 0);
    if (!pc::CryptSignAndEncodeCertificate(prov, static_cast<platform::DWORD>(keySpec), pc::kDefaultEncoding, req,
                                           &algorithm, out.data(), &size))
        throwCapiFailure("CryptSignAndEncodeCertificate", kReq, __LINE__);
    // The size call may report more than the final encoding takes, so the unused tail is cut off.
    out.resize(static_cast<int>(size));
    *request = out;
}

void CAPIAsymKeyGenerationImpl::generateSigKeyPair(const AsymKeyParams& params, int32_t keySize,
                                                   ByteBuffer& privateKeyBlob, ByteBuffer* publicKeyInfo) {
    // AT_SIGNATURE makes a key for signing; the four nulls switch off the certificate and the
    // request.
    _generateSigKeyPairAndCert(params, keySize, pc::AT_SIGNATURE, &privateKeyBlob, publicKeyInfo, nullptr, nullptr,
                               nullptr, nullptr);
}

void CAPIAsymKeyGenerationImpl::generateSigKeyPairAndCert(const AsymKeyParams& params, int32_t keySize,
                                                          ByteBuffer& privateKeyBlob, ByteBuffer* publicKeyInfo,
                                                          const CertTemplate& tmpl, ByteBuffer& certificate) {
    _generateSigKeyPairAndCert(params, keySize, pc::AT_SIGNATURE, &privateKeyBlob, publicKeyInfo, &tmpl, &certificate,
                               nullptr, nullptr);
}

// Differs from generateSigKeyPair in the key spec alone.
void CAPIAsymKeyGenerationImpl::generateExchKeyPair(const AsymKeyParams& params, int32_t keySize,
                                                    ByteBuffer& privateKeyBlob, ByteBuffer* publicKeyInfo) {
    _generateSigKeyPairAndCert(params, keySize, pc::AT_KEYEXCHANGE, &privateKeyBlob, publicKeyInfo, nullptr, nullptr,
                               nullptr, nullptr);
}

// tmpl and certificate go in together, so the new exchange key also signs its own certificate.
void CAPIAsymKeyGenerationImpl::generateExchKeyPairAndCert(const AsymKeyParams& params, int32_t keySize,
                                                           ByteBuffer& privateKeyBlob, ByteBuffer* publicKeyInfo,
                                                           const CertTemplate& tmpl, ByteBuffer& certificate) {
    _generateSigKeyPairAndCert(params, keySize, pc::AT_KEYEXCHANGE, &privateKeyBlob, publicKeyInfo, &tmpl,
                               &certificate, nullptr, nullptr);
}

// Uses a signature key pair and asks for a request in place of a certificate.
void CAPIAsymKeyGenerationExImpl::generateKeyPairAndCertRequest(const AsymKeyParams& params, int32_t keySize,
                                                                ByteBuffer& privateKeyBlob, ByteBuffer* publicKeyInfo,
                                                                const SubjectNameParts& subject, ByteBuffer& request) {
    _generateSigKeyPairAndCert(params, keySize, pc::AT_SIGNATURE, &privateKeyBlob, publicKeyInfo, nullptr, nullptr,
                               &subject, &request);
}

void CAPIAsymKeyExportationImpl::exportKeyPair(ByteBuffer* keyPair) {
    const char* fn = "CAPIAsymKeyExportationImpl::exportKeyPair";
    if (!keyPair) return;
    CryptKey key;
    // Opens the existing pair that the module's key spec names; nothing is generated here.
    key.initGetUserKey(module_->getProviderHandle(), static_cast<uint32_t>(module_->getKeySpec()));
    platform::DWORD size = 0;
    // CryptExportKey sets NTE_BAD_KEY_STATE for a key made without the exportable flag, and the
    // caller gets an exception type of its own for that. GetLastError is read first, before
    // another call can change it.
    const auto failure = [&](const char16_t* what) {
        if (platform::GetLastError() == pc::NTE_BAD_KEY_STATE)
            throw KeyNotExportableException(what, u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
        throwCapiFailure("CryptExportKey (size)", fn, __LINE__);
    };
    if (!pc::CryptExportKey(key.get(), nullptr, pc::PRIVATEKEYBLOB, 0, nullptr, &size)) failure(u"key (size)");
    ByteBuffer blob(static_cast<int>(size), 0);
    if (!pc::CryptExportKey(key.get(), nullptr, pc::PRIVATEKEYBLOB, 0, blob.data(), &size)) failure(u"key");
    blob.resize(static_cast<int>(size));
    // The header names the kind of key that was exported: a signature key is not an exchange key.
    if (blob.size() >= 8 && module_->getKeyAlg() == kRsa) {
        const pc::ALG_ID alg = module_->getKeySpec() == static_cast<int32_t>(pc::AT_SIGNATURE) ? pc::CALG_RSA_SIGN
                                                                                               : pc::CALG_RSA_KEYX;
        // A key blob starts with an 8-byte header: type, version and two reserved bytes, then the
        // 4-byte algorithm at offset 4. The size test above keeps this write inside the blob.
        std::memcpy(blob.data() + 4, &alg, 4);
    }
    *keyPair = blob;
}

}  // namespace Korvath::Crypto
