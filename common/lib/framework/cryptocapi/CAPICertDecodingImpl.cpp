/*
 * Decodes an encoded certificate into a CertInfo record, or into the components of its RSA or DSA
 * public key, by means of the platform's CryptoAPI decoders. Both record entry points run through
 * decode, which opens a certificate context, optionally fills the descriptive fields, then adds
 * key length, thumbprint and extensions to the one record. CryptoAPI holds large integers with the
 * least significant byte first, so they are turned round on the way out. A step that fails throws,
 * so a caller gets a finished record or none. The public key path also serves callers that already
 * hold a key information structure.
 */
#include "common/lib/framework/cryptocapi/CAPICertDecodingImpl.h"

#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/Decode.h"
#include "platform/crypt/NameText.h"

namespace Korvath::Crypto {

namespace {

// Turns a little-endian CryptoAPI integer into the big-endian form the records use: 01 00 01 00
// becomes 00 01 00 01, which is 65537. Zero bytes are kept, and empty input gives an empty buffer.
ByteBuffer reversed(const pc::Bytes& bytes) {
    ByteBuffer out(bytes.data(), static_cast<int>(bytes.size()));
    if (!bytes.empty()) std::reverse(out.data(), out.data() + out.size());
    return out;
}

String ipText(const pc::Bytes& ip) {
    String out;
    if (ip.size() == 4 || ip.size() == 8) {
        for (size_t i = 0; i < 4; ++i) out.append(String::formatted(i ? u".%u" : u"%u", static_cast<unsigned>(ip[i])));
    } else {
        // Other lengths print as 16-bit hexadecimal groups taken from at most 16 bytes. Zero
        // groups are not shortened to "::", an odd last byte is dropped, and an empty value gives
        // an empty string.
        for (size_t i = 0; i + 1 < std::min<size_t>(ip.size(), 16); i += 2)
            out.append(String::formatted(i ? u":%x" : u"%x", static_cast<unsigned>((ip[i] << 8) | ip[i + 1])));
    }
    return out;
}

// An algorithm the mapping does not know (elliptic curves) decodes as 0.
int32_t mapped(int32_t (*map)(const char*), const std::string& oid) {
    // Just the unsupported-algorithm exception turns into 0; other exceptions pass through to the
    // caller.
    try {
        return map(oid.c_str());
    } catch (const UnsupportedAlgException&) {
        return 0;
    }
}

}  // namespace

String certFriendlyName(pc::PCCERT_CONTEXT cert) { return String(pc::getFriendlyName(cert).c_str()); }

// The caller's flags are added to the X.500 form, as the distribution point parser does to get the
// name parts in reverse order.
String certNameToText(const pc::CERT_NAME_BLOB& name, uint32_t flags) {
    return String(pc::nameToString(name, pc::CERT_X500_NAME_STR | flags).c_str());
}

ByteBuffer certThumbprint(pc::PCCERT_CONTEXT cert) {
    // The first call passes no buffer and learns the size; the second fills the buffer, and the
    // final resize keeps what was really written.
    platform::DWORD size = 0;
    if (!pc::CertGetCertificateContextProperty(cert, pc::CERT_SHA1_HASH_PROP_ID, nullptr, &size))
        KORVATH_CAPI_FAIL("CertGetCertificateContextProperty(CERT_SHA1_HASH_PROP_ID)", "CAPICertDecodingImpl::decodeCert");
    ByteBuffer out(static_cast<int>(size), 0);
    if (!pc::CertGetCertificateContextProperty(cert, pc::CERT_SHA1_HASH_PROP_ID, out.data(), &size))
        KORVATH_CAPI_FAIL("CertGetCertificateContextProperty(CERT_SHA1_HASH_PROP_ID)", "CAPICertDecodingImpl::decodeCert");
    out.resize(static_cast<int>(size));
    return out;
}

void decodeCertInfoFields(const pc::CERT_INFO& ci, CertInfo& info) {
    // The encoded version counts from zero, so 0 is v1 and 2 is v3. Larger values are reported as
    // 3.
    info.version = ci.version <= 2 ? static_cast<int32_t>(ci.version) + 1 : 3;
    info.serialNumber = reversed(ci.serialNumber);
    info.signatureAlgorithm = mapped(CAPIMisc::oIDToSigAlg, ci.signatureAlgorithm.oid);
    info.issuer = certNameToText(ci.issuer);
    info.subject = certNameToText(ci.subject);
    info.notBefore = DateTime(ci.notBefore);
    info.notAfter = DateTime(ci.notAfter);
    info.publicKeyAlgorithm = mapped(CAPIMisc::oIDToAsymKeyAlg, ci.subjectPublicKeyInfo.algorithm.oid);
}

// The option argument has no effect on decoding.
CertInfo CAPICertDecodingImpl::decodeCert(const ByteBuffer& certificate, int32_t) { return decode(certificate, true); }

CertInfo CAPICertDecodingImpl::decodeExtensions(const ByteBuffer& certificate) { return decode(certificate, false); }

CertInfo CAPICertDecodingImpl::decode(const ByteBuffer& certificate, bool withFields) {
    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(), static_cast<uint32_t>(certificate.size()));
    // This reference points into the context that `cert` owns, so it must not be used after `cert`
    // is gone.
    const pc::CERT_INFO& ci = *cert.get()->info;
    CertInfo info;
    // The steps that can refuse a certificate, which are key length, thumbprint and extensions,
    // stay outside this branch. Moving one of them inside would make the two entry points disagree
    // about which certificates are acceptable.
    if (withFields) {
        decodeCertInfoFields(ci, info);
        // Room for 127 characters and the terminator. The zero fill leaves an empty name if
        // nothing is written.
        char16_t display[128] = {};
        pc::CertGetNameStringW(cert.get(), pc::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, display, 128);
        info.subjectDisplayName = String(display);
    }
    // Zero is how the length call reports failure, so it is raised as an error and not stored as a
    // length.
    info.publicKeyLength = static_cast<int32_t>(pc::CertGetPublicKeyLength(pc::kDefaultEncoding, &ci.subjectPublicKeyInfo));
    if (info.publicKeyLength == 0) KORVATH_CAPI_FAIL("CertGetPublicKeyLength", "CAPICertDecodingImpl::decodeCert");
    info.thumbprint = certThumbprint(cert.get());
    _parseExtensions(ci.extensions, info);
    return info;
}

// Looks up four extensions by object identifier and leaves others out of the record. The order of
// the lookups, not the order in the certificate, decides the order in info.extensions.
void CAPICertDecodingImpl::_parseExtensions(const std::vector<pc::CERT_EXTENSION>& extensions, CertInfo& info) {
    if (extensions.empty()) return;
    if (const auto* e = pc::CertFindExtension("2.5.29.15", extensions)) _parseKeyUsageExtension(*e, info);
    if (const auto* e = pc::CertFindExtension("2.5.29.31", extensions)) _parseCrlDistPointExtension(*e, info);
    if (const auto* e = pc::CertFindExtension("1.3.6.1.5.5.7.1.1", extensions)) _parseAuthInfoAccessExtension(*e, info);
    if (const auto* e = pc::CertFindExtension("2.5.29.32", extensions)) _parseCertPoliciesExtension(*e, info);
}

void CAPICertDecodingImpl::_parseKeyUsageExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    auto* ku = new KeyUsageExtension(0);
    // The holder takes ownership before decoding starts, so the object is released if the decoder
    // fails and throws. The other extension parsers follow the same pattern.
    SmartPtr<ICertExtension> holder(ku);
    ku->setCritical(ext.critical);
    pc::CRYPT_BIT_BLOB bits;
    if (!pc::CryptDecodeKeyUsage(pc::kDefaultEncoding, ext.value.data(), static_cast<platform::DWORD>(ext.value.size()), &bits))
        KORVATH_CAPI_FAIL("CryptDecodeObject(key_usage)", "CAPICertDecodingImpl::_parseKeyUsageExtension");
    // The bit string numbers its bits from the top of the first byte, while the flags count from
    // the bottom. A first byte of 0xC0 matches 0x80 and 0x40 and so adds flags 1 and 2. Bit 0x01
    // and later bytes add no flag, and an empty bit string leaves the flags at 0.
    if (!bits.data.empty()) {
        const uint8_t b = bits.data[0];
        static const uint8_t kFrom[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02};
        for (int i = 0; i < 7; ++i)
            if (b & kFrom[i]) ku->addFlags(1 << i);
    }
    info.extensions.push_back(holder);
}

void CAPICertDecodingImpl::_parseCrlDistPointExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    auto* cdp = new CRLDistPointExtension();
    SmartPtr<ICertExtension> holder(cdp);
    pc::CRL_DIST_POINTS_INFO points;
    if (!pc::CryptDecodeCrlDistPoints(pc::kDefaultEncoding, ext.value.data(), static_cast<platform::DWORD>(ext.value.size()), &points))
        KORVATH_CAPI_FAIL("CryptDecodeObject(crl_dp)", "CAPICertDecodingImpl::_parseCrlDistPointExtension");
    // Just the first name of the first distribution point supplies the text. If there is none, or
    // its kind is not handled below, the extension is still appended without text, so its presence
    // remains visible to the validation code.
    if (!points.points.empty() && points.points[0].distPointName.choice == pc::CRL_DIST_POINT_FULL_NAME &&
        !points.points[0].distPointName.fullName.entries.empty()) {
        const pc::CERT_ALT_NAME_ENTRY& e = points.points[0].distPointName.fullName.entries[0];
        switch (e.choice) {
        case pc::CERT_ALT_NAME_RFC822_NAME:
        case pc::CERT_ALT_NAME_DNS_NAME:
        case pc::CERT_ALT_NAME_URL: cdp->setText(String(e.text.c_str())); break;
        case pc::CERT_ALT_NAME_DIRECTORY_NAME:
            cdp->setText(certNameToText(e.directoryName, pc::CERT_NAME_STR_REVERSE_FLAG));
            break;
        case pc::CERT_ALT_NAME_REGISTERED_ID: cdp->setText(String(e.registeredId.c_str())); break;
        case pc::CERT_ALT_NAME_IP_ADDRESS: cdp->setText(ipText(e.ipAddress)); break;
        default: break;
        }
    }
    info.extensions.push_back(holder);
}

// Unlike the distribution point parser, this one appends the extension only when an OCSP entry
// exists. The validation code can therefore take its presence as meaning that the certificate
// names a responder.
void CAPICertDecodingImpl::_parseAuthInfoAccessExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    auto* aia = new AuthInfoAccessExtension();
    SmartPtr<ICertExtension> holder(aia);
    pc::CERT_AUTHORITY_INFO_ACCESS access;
    if (!pc::CryptDecodeAuthorityInfoAccess(pc::kDefaultEncoding, ext.value.data(), static_cast<platform::DWORD>(ext.value.size()), &access))
        KORVATH_CAPI_FAIL("CryptDecodeObject(AIA)", "CAPICertDecodingImpl::_parseAuthInfoAccessExtension");
    for (const auto& d : access.descriptions) {
        // This identifier is the OCSP access method. The first such entry wins; with none, the
        // holder releases the unused object on return.
        if (d.accessMethod == "1.3.6.1.5.5.7.48.1") {
            aia->setText(String(d.accessLocation.text.c_str()));
            info.extensions.push_back(holder);
            return;
        }
    }
}

void CAPICertDecodingImpl::_parseCertPoliciesExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    auto* policies = new CertPoliciesExtension();
    SmartPtr<ICertExtension> holder(policies);
    pc::CERT_POLICIES_INFO decoded;
    if (!pc::CryptDecodeCertPolicies(pc::kDefaultEncoding, ext.value.data(), static_cast<platform::DWORD>(ext.value.size()), &decoded))
        KORVATH_CAPI_FAIL("CryptDecodeObject(cert_policies)", "CAPICertDecodingImpl::_parseCertPoliciesExtension");
    // Policy identifiers keep the order of the certificate. Their qualifiers are not carried over.
    for (const auto& p : decoded.policies) policies->addPolicy(String(p.policyIdentifier.c_str()));
    info.extensions.push_back(holder);
}

SmartPtr<PubKeyStruct> CAPICertDecodingImpl::getPubKeyStruct(const ByteBuffer& certificate) {
    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(), static_cast<uint32_t>(certificate.size()));
    return pubKeyStructOf(cert.get()->info->subjectPublicKeyInfo);
}

SmartPtr<PubKeyStruct> pubKeyStructOf(const pc::CERT_PUBLIC_KEY_INFO& spki) {
    // The mapping is called directly here and not through `mapped`, so an unknown algorithm raises
    // an exception. A key without a known algorithm has no components to return.
    const int32_t alg = CAPIMisc::oIDToAsymKeyAlg(spki.algorithm.oid.c_str());
    const pc::Bytes& bits = spki.publicKey.data;
    SmartPtr<PubKeyStruct> result;
    if (alg == kRsa) {
        auto* rsa = new RsaPubKeyStruct();
        result = SmartPtr<PubKeyStruct>(rsa);
        pc::Bytes blob;
        if (!pc::CryptDecodeRsaPublicKeyBlob(pc::kDefaultEncoding, bits.data(), static_cast<platform::DWORD>(bits.size()), &blob))
            KORVATH_CAPI_FAIL("CryptDecodeObject", "CAPICertDecodingImpl::getPubKeyStruct");
        // BLOBHEADER (8), magic (4), bit length (4), exponent (4), modulus (bit length / 8).
        if (blob.size() < 20) KORVATH_CAPI_FAIL("CryptDecodeObject", "CAPICertDecodingImpl::getPubKeyStruct");
        // The bit length is little-endian: 00 08 00 00 reads as 0x0800, or 2048 bits. The modulus
        // then needs 256 bytes, which makes the blob at least 276 bytes long.
        const uint32_t bitLen = blob[12] | (blob[13] << 8) | (blob[14] << 16) | (static_cast<uint32_t>(blob[15]) << 24);
        // The size check above keeps this subtraction from wrapping round, and this check keeps
        // the modulus range inside the blob.
        if (blob.size() - 20 < bitLen / 8) KORVATH_CAPI_FAIL("CryptDecodeObject", "CAPICertDecodingImpl::getPubKeyStruct");
        rsa->keyLength = static_cast<int32_t>(bitLen);
        rsa->exponent = reversed(pc::Bytes(blob.begin() + 16, blob.begin() + 20));
        rsa->modulus = reversed(pc::Bytes(blob.begin() + 20, blob.begin() + 20 + bitLen / 8));
    } else if (alg == kDsa) {
        auto* dsa = new DsaPubKeyStruct();
        result = SmartPtr<PubKeyStruct>(dsa);
        // A DSA key is split over two places: y is in the key bits, while p, q and g are in the
        // algorithm parameters. Both must decode.
        pc::CRYPT_UINT_BLOB y;
        if (!pc::CryptDecodeDssPublicKey(pc::kDefaultEncoding, bits.data(), static_cast<platform::DWORD>(bits.size()), &y))
            KORVATH_CAPI_FAIL("CryptDecodeObject(pubkey)", "CAPICertDecodingImpl::getPubKeyStruct");
        pc::CERT_DSS_PARAMETERS params;
        const pc::Bytes& p = spki.algorithm.parameters;
        if (!pc::CryptDecodeDssParameters(pc::kDefaultEncoding, p.data(), static_cast<platform::DWORD>(p.size()), &params))
            KORVATH_CAPI_FAIL("CryptDecodeObject(param)", "CAPICertDecodingImpl::getPubKeyStruct");
        dsa->p = reversed(params.p);
        dsa->q = reversed(params.q);
        dsa->g = reversed(params.g);
        dsa->y = reversed(y);
        // The key length is the size of p, so a p of 128 bytes gives 1024.
        dsa->keyLength = static_cast<int32_t>(params.p.size() * 8);
    } else {
        // Reached for an algorithm that the mapping knows but that is neither RSA nor DSA.
        throw UnsupportedAlgException(u"pubKeyAlg", alg, u"CAPI", u"CAPICertDecodingImpl::getPubKeyStruct", KORVATH_CRYPTO_WHERE);
    }
    // The key text covers the encoded key bits as they stand in the certificate, not the
    // components above. Unused low bits of the last byte are cleared in a copy: with 3 unused bits
    // the mask is 0xF8.
    pc::Bytes keyBits = bits;
    if (!keyBits.empty() && spki.publicKey.unusedBits)
        keyBits.back() &= static_cast<uint8_t>(0xFF << spki.publicKey.unusedBits);
    result->keyText = Korvath::Util::base64_encode(ByteBuffer(keyBits.data(), static_cast<int>(keyBits.size())), 0);
    return result;
}

}  // namespace Korvath::Crypto
