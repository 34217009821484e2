/*
 * Answers questions about a decoded certificate from its fields and checks signatures over its raw
 * DER with OpenSSL. Most failures go through fail(), which sets the last error, so callers tell
 * causes apart by that code rather than by the return value. CertVerifySubjectCertificateContext
 * ties the parts together: it runs the signature, time and CRL checks its caller asks for and
 * reports them by clearing bits, while its own return value speaks only of whether the request
 * could be run.
 */
#include "platform/crypt/CertVerify.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/crypt/CertInternal.h"
#include "platform/crypt/Crl.h"
#include "platform/crypt/CrlInternal.h"
#include "platform/crypt/Der.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/KeyInfo.h"

namespace platform::crypt {
using detail::fail;

DWORD CertGetPublicKeyLength(DWORD, const CERT_PUBLIC_KEY_INFO* info) {
    if (!info) { fail(E_INVALIDARG); return 0; }
    auto key = pkeyFromPublicKeyInfo(*info);
    if (!key) { fail(NTE_BAD_KEY); return 0; }
    return static_cast<DWORD>(EVP_PKEY_get_bits(key.get()));
}

// The result points into the caller's vector, so it lasts only while that vector is alive and
// unchanged.
const CERT_EXTENSION* CertFindExtension(const char* oid, const std::vector<CERT_EXTENSION>& extensions) {
    if (!oid) return nullptr;
    for (const auto& e : extensions)
        if (e.oid == oid) return &e;
    return nullptr;
}

BOOL CertCompareCertificateName(DWORD, const CERT_NAME_BLOB* a, const CERT_NAME_BLOB* b) {
    if (!a || !b) return FALSE_;
    return *a == *b ? TRUE_ : FALSE_;
}

LONG CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info) {
    if (!info) return 0;
    // Both ends are inclusive: a time equal to notBefore or notAfter yields 0, and one tick past
    // notAfter yields 1.
    const int64_t t = time ? platform::fileTimeToTicks(*time) : platform::nowTicksSince1601();
    if (t < platform::fileTimeToTicks(info->notBefore)) return -1;
    if (t > platform::fileTimeToTicks(info->notAfter)) return 1;
    return 0;
}

BOOL CryptVerifyCertificateSignature(HCRYPTPROV, DWORD, const BYTE* encoded, DWORD size,
                                     const CERT_PUBLIC_KEY_INFO* publicKey) {
    if (detail::takeFault("CryptVerifyCertificateSignature")) return FALSE_;
    if (!encoded || !publicKey) return fail(E_INVALIDARG);
    // SEQUENCE { toBeSigned, AlgorithmIdentifier, BIT STRING }
    const BYTE* p = encoded;
    der::Item outer;
    if (!der::read(p, encoded + size, outer) || outer.tag != 0x30) return fail(CRYPT_E_ASN1_BADTAG);
    auto parts = der::children(outer);
    // The size test on the BIT STRING also protects the later sig.size - 1 from wrapping below
    // zero.
    if (!parts || parts->size() != 3 || (*parts)[1].tag != 0x30 || (*parts)[2].tag != 0x03 || (*parts)[2].size < 1)
        return fail(CRYPT_E_ASN1_BADTAG);
    auto algParts = der::children((*parts)[1]);
    if (!algParts || algParts->empty()) return fail(CRYPT_E_ASN1_BADTAG);
    const std::string sigOid = der::oidText((*algParts)[0]);
    ossl::Asn1ObjectPtr obj(OBJ_txt2obj(sigOid.c_str(), 1));
    int mdNid = 0, pkNid = 0;
    // The signature identifier names a digest and a key type together, for example
    // sha256WithRSAEncryption gives SHA-256 and RSA; the digest found here is what the
    // verification is set up with.
    if (!obj || !OBJ_find_sigid_algs(OBJ_obj2nid(obj.get()), &mdNid, &pkNid)) return fail(NTE_BAD_ALGID);
    auto md = ossl::fetchMd(OBJ_nid2sn(mdNid));
    auto key = pkeyFromPublicKeyInfo(*publicKey);
    if (!md) return fail(NTE_BAD_ALGID);
    if (!key) return fail(NTE_BAD_KEY);
    const der::Item& sig = (*parts)[2];
    ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, EVP_MD_get0_name(md.get()), ossl::libCtx(), nullptr,
                                        key.get(), nullptr) != 1) {
        ERR_clear_error();
        return fail(NTE_BAD_ALGID);
    }
    // The signed bytes are the first element whole, tag and length included. The first content
    // byte of a BIT STRING counts its unused bits and is skipped: a 2048-bit RSA signature has 257
    // content bytes, of which 256 are passed on.
    const int r = EVP_DigestVerify(ctx.get(), sig.content + 1, sig.size - 1, (*parts)[0].whole, (*parts)[0].wholeSize);
    ERR_clear_error();
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors; both end
    // as NTE_BAD_SIGNATURE.
    return r == 1 ? TRUE_ : fail(NTE_BAD_SIGNATURE);
}

namespace {
// The revocation check looks for current base CRLs of the issuer, signed by it, in the issuer's store; the
// newest of those that cover the subject judges it.
void checkRevocationInIssuerStore(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer, DWORD* flags) {
    // Searching the store may change the last error, so the caller's value is put back at the end;
    // the outcome travels only in *flags.
    const DWORD saved = platform::GetLastError();
    std::vector<PCCRL_CONTEXT> found;
    PCCRL_CONTEXT crl = nullptr;
    while (issuer->store &&
           (crl = CertFindCRLInStore(issuer->store, kDefaultEncoding,
                                     CRL_FIND_ISSUED_BY_SIGNATURE_FLAG | CRL_FIND_ISSUED_BY_BASE_FLAG,
                                     CRL_FIND_ISSUED_BY, issuer, crl)) != nullptr) {
        if (CertIsValidCRLForCertificate(subject, crl, 0, nullptr) && CertVerifyCRLTimeValidity(nullptr, crl->info) == 0)
            found.push_back(CertDuplicateCRLContext(crl));
    }
    CrlSearch search(subject);
    takeNewestFirst(std::move(found), search);
    if (search.done()) {
        const CRL_ENTRY* entry = nullptr;
        CertFreeCRLContext(search.release(&entry));
        // The CRL is already released here, so entry may only be compared with null, not read.
        // Null means the subject is not listed.
        if (!entry) *flags &= ~CERT_STORE_REVOCATION_FLAG;
    } else {
        *flags |= CERT_STORE_NO_CRL_FLAG;
    }
    platform::SetLastError(saved);
}
}  // namespace

BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer, DWORD* flags) {
    if (detail::takeFault("CertVerifySubjectCertificateContext")) return FALSE_;
    if (!subject || !flags) return fail(E_INVALIDARG);
    const DWORD known = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
    // CERT_STORE_NO_CRL_FLAG is not among the accepted bits, so flags returned with it set must be
    // masked before they are passed in again.
    if (*flags & ~known) return fail(E_INVALIDARG);
    if ((*flags & (CERT_STORE_SIGNATURE_FLAG | CERT_STORE_REVOCATION_FLAG)) && !issuer) return fail(E_INVALIDARG);
    if (*flags & CERT_STORE_SIGNATURE_FLAG) {
        // A failed signature is a finding, not a failure of this call: the bit stays set and the
        // last error is restored. Input 0x3 with a bad signature and a valid time returns TRUE
        // with 0x1 left.
        const DWORD saved = platform::GetLastError();
        if (CryptVerifyCertificateSignature(nullptr, kDefaultEncoding, subject->encoded, subject->encodedSize,
                                            &issuer->info->subjectPublicKeyInfo))
            *flags &= ~CERT_STORE_SIGNATURE_FLAG;
        platform::SetLastError(saved);
    }
    if ((*flags & CERT_STORE_TIME_VALIDITY_FLAG) && CertVerifyTimeValidity(nullptr, subject->info) == 0)
        *flags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
    if (*flags & CERT_STORE_REVOCATION_FLAG) checkRevocationInIssuerStore(subject, issuer, flags);
    return TRUE_;
}

BOOL CertGetIntendedKeyUsage(DWORD, const CERT_INFO* info, BYTE* usage, DWORD size) {
    if (!info || !usage) return fail(E_INVALIDARG);
    std::memset(usage, 0, size);
    const CERT_EXTENSION* ext = CertFindExtension("2.5.29.15", info->extensions);
    if (!ext) {
        // A last error of 0 separates a certificate without the extension from one whose extension
        // cannot be decoded, as both return FALSE.
        platform::SetLastError(0);
        return FALSE_;
    }
    const BYTE* p = ext->value.data();
    der::Item bits;
    if (!der::read(p, p + ext->value.size(), bits) || bits.tag != 0x03 || bits.size < 1) return fail(CRYPT_E_ASN1_BADTAG);
    // Content byte 0 is the unused-bit count, hence the offset of one. For 03 02 05 A0 and a size
    // of 2, usage becomes A0 00, the second byte coming from the memset.
    for (DWORD i = 0; i < size && i + 1 < bits.size; ++i) usage[i] = bits.content[i + 1];
    return TRUE_;
}

}  // namespace platform::crypt
