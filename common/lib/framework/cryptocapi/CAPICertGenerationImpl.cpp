/*
 * Builds an X.509 certificate from a template and a public key and signs it through CryptoAPI. The
 * service method takes the provider handle, key specification and algorithm from its module and
 * hands them to signCertificate, which does the work: it checks the template, fills the
 * certificate information, adds the key usage extension and signs. The caller's buffer is assigned
 * last, so it stays unchanged when a step throws.
 */
#include "common/lib/framework/cryptocapi/CAPICertGenerationImpl.h"

#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "platform/crypt/Encode.h"

namespace Korvath::Crypto {

namespace {
constexpr const char* kFn = "CAPICertGenerationImpl::generateCert";

// One relative name with one printable-string common name.
pc::Bytes stringToEncodedX509Name(const String& name) {
    const std::string text = name.ansi();
    // The size argument goes in as the room available and comes back as the length used, hence the
    // resize after the second call.
    platform::DWORD size = 0;
    if (!pc::CryptEncodeCommonName(pc::kDefaultEncoding, text, nullptr, &size))
        throwCapiFailure("CryptEncodeObject", "CAPICertGenerationImpl::_stringToEncodedX509Name", __LINE__);
    pc::Bytes out(size);
    if (!pc::CryptEncodeCommonName(pc::kDefaultEncoding, text, out.data(), &size))
        throwCapiFailure("CryptEncodeObject", "CAPICertGenerationImpl::_stringToEncodedX509Name", __LINE__);
    out.resize(size);
    return out;
}
}  // namespace

void signCertificate(pc::HCRYPTPROV prov, int32_t keySpec, int32_t keyAlg, const ByteBuffer& publicKeyInfo,
                     const CertTemplate& tmpl, ByteBuffer& certificate) {
    // Checked in this order before anything is signed.
    if (tmpl.serialNumber.is_empty())
        throw InvalidArgumentException(u"serial number", u"CAPI", String(kFn), KORVATH_CRYPTO_WHERE);
    if (tmpl.issuerName.is_empty())
        throw InvalidArgumentException(u"issuer number", u"CAPI", String(kFn), KORVATH_CRYPTO_WHERE);
    if (tmpl.subjectName.is_empty())
        throw InvalidArgumentException(u"subject name", u"CAPI", String(kFn), KORVATH_CRYPTO_WHERE);

    pc::CERT_INFO info;
    // The encoded version counts from zero, so 2 means v3, the version that permits extensions.
    info.version = 2;
    pc::CRYPT_ALGORITHM_IDENTIFIER algorithm;
    // The signature algorithm follows the signer's key, not the key being certified; a keyAlg
    // other than kDsa takes the RSA form. The same identifier goes into the certificate and to the
    // signing call, as X.509 requires the two to match.
    algorithm.oid = CAPIMisc::sigAlgToOID(keyAlg == kDsa ? kDsaSha1 : kRsaSha1);
    info.signatureAlgorithm = algorithm;
    info.serialNumber.assign(tmpl.serialNumber.begin(), tmpl.serialNumber.end());
    // The template's serial number is big-endian and CERT_INFO wants it little-endian, so 01 A2 is
    // stored as A2 01. The decoder turns it back.
    std::reverse(info.serialNumber.begin(), info.serialNumber.end());
    info.issuer = stringToEncodedX509Name(tmpl.issuerName);
    info.notBefore = tmpl.notBefore.toFileTime();
    info.notAfter = tmpl.notAfter.toFileTime();
    info.subject = stringToEncodedX509Name(tmpl.subjectName);
    // This is the subject's key, which may differ from the key that signs.
    CAPIMisc::deserializePubKeyInfo(publicKeyInfo, &info.subjectPublicKeyInfo);

    pc::CRYPT_BIT_BLOB usage;
    usage.data = {0xc0};   // digital signature, non-repudiation
    platform::DWORD size = 0;
    if (!pc::CryptEncodeKeyUsage(pc::kDefaultEncoding, usage, nullptr, &size))
        throwCapiFailure("CryptEncodeObject(key_usage, size)", kFn, __LINE__);
    pc::CERT_EXTENSION ku;
    ku.oid = "2.5.29.15";
    ku.critical = true;
    ku.value.resize(size);
    if (!pc::CryptEncodeKeyUsage(pc::kDefaultEncoding, usage, ku.value.data(), &size))
        throwCapiFailure("CryptEncodeObject(key_usage)", kFn, __LINE__);
    ku.value.resize(size);
    info.extensions.push_back(ku);

    // The variable still holds the key usage length and is reset before the next size query.
    size = 0;
    if (!pc::CryptSignAndEncodeCertificate(prov, static_cast<platform::DWORD>(keySpec), pc::kDefaultEncoding, info,
                                           &algorithm, nullptr, &size))
        throwCapiFailure("CryptSignAndEncodeCertificate(size)", kFn, __LINE__);
    ByteBuffer out(static_cast<int>(size), 0);
    if (!pc::CryptSignAndEncodeCertificate(prov, static_cast<platform::DWORD>(keySpec), pc::kDefaultEncoding, info,
                                           &algorithm, out.data(), &size))
        throwCapiFailure("CryptSignAndEncodeCertificate", kFn, __LINE__);
    // The size query may return an upper bound, because the encoded length of a DSA signature
    // varies. Surplus bytes must not follow the certificate.
    out.resize(static_cast<int>(size));
    certificate = out;
}

void CAPICertGenerationImpl::generateCert(const ByteBuffer& publicKeyInfo, const CertTemplate& tmpl,
                                          ByteBuffer& certificate) {
    signCertificate(module_->getProviderHandle(), module_->getKeySpec(), module_->getKeyAlg(), publicKeyInfo, tmpl,
                    certificate);
}

}  // namespace Korvath::Crypto
