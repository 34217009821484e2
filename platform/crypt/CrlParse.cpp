/*
 * Turns CRL bytes into an immutable CrlData and wraps it in reference-counted contexts. parseCrl
 * decodes the DER, copies the fields into CRL_INFO and settles once what later checks rely on:
 * unknown critical extensions, covered reasons, kind and slot. parseCrlAnyForm reduces PEM and
 * Base64 to DER and ends in parseCrl as well. makeCrlContext starts a context with one reference,
 * which CertDuplicateCRLContext and CertFreeCRLContext then count up and down. Parsing does not
 * check the signature; that is left to crlSignedBy.
 */
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>

#include "platform/base/LastError.h"
#include "platform/crypt/CertInternal.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/CrlInternal.h"
#include "platform/crypt/CrlScope.h"
#include "platform/crypt/Hooks.h"

namespace platform::crypt {
using detail::fail;

namespace {

// Serves both the CRL's own extensions and those of an entry; only the getter differs. The values
// are copied, so the result does not depend on the OpenSSL object.
template <class Get, class Count>
std::vector<CERT_EXTENSION> extensionsOf(Count count, Get get) {
    std::vector<CERT_EXTENSION> out;
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = get(i);
        CERT_EXTENSION e;
        e.oid = ossl::oidText(X509_EXTENSION_get_object(ext));
        e.critical = X509_EXTENSION_get_critical(ext) != 0;
        const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(ext);
        e.value.assign(v->data, v->data + v->length);
        out.push_back(std::move(e));
    }
    return out;
}

// Extensions whose meaning the CRL checks take into account.
bool knownCrlExtension(const std::string& oid) {
    // An OID in this list no longer sets unknownCritical when marked critical, so add one only
    // when the checks really honour it.
    static const char* const known[] = {
        "2.5.29.35",   // authority key identifier
        "2.5.29.18",   // issuer alternative name
        "2.5.29.20",   // CRL number
        "2.5.29.27",   // delta CRL indicator
        "2.5.29.28",   // issuing distribution point
        "2.5.29.46",   // freshest CRL
        "1.3.6.1.5.5.7.1.1",   // authority information access
    };
    return std::find(std::begin(known), std::end(known), oid) != std::end(known);
}

// Reason code, hold instruction, invalidity date and certificate issuer. The last must stay:
// indirect CRLs mark it critical, and CertFindCertificateInCRL reads it.
bool knownEntryExtension(const std::string& oid) {
    return oid == "2.5.29.21" || oid == "2.5.29.23" || oid == "2.5.29.24" || oid == "2.5.29.29";
}

bool unknownCritical(const std::vector<CERT_EXTENSION>& extensions, bool (*known)(const std::string&)) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const CERT_EXTENSION& e) { return e.critical && !known(e.oid); });
}

// A scope without onlySomeReasons covers every reason. CrlSearch adds these masks up, so 0 means
// that the CRL can never help to clear a certificate.
DWORD coveredReasons(X509_CRL* crl) {
    int crit = 0;
    auto* idp = static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &crit, nullptr));
    ERR_clear_error();
    if (!idp) return crit == -1 ? kAllCrlReasons : 0;   // absent, or unreadable: covers nothing
    DWORD out = kAllCrlReasons;
    if (idp->onlysomereasons) {
        out = 0;
        // Bit n of the ASN.1 string becomes 1 << n: bits 1 and 4 set give 0x02 | 0x10 = 0x12. Bit
        // 0 is left out, as in kAllCrlReasons.
        for (int n = 1; n <= 8; ++n)
            if (ASN1_BIT_STRING_get_bit(idp->onlysomereasons, n)) out |= 1u << n;
    }
    ISSUING_DIST_POINT_free(idp);
    return out;
}

FILETIME toFileTime(const ASN1_TIME* t) { return platform::ticksToFileTime(t ? detail::asn1TimeToTicks(t) : 0); }

}  // namespace

namespace detail {

std::shared_ptr<const CrlData> parseCrl(const BYTE* der, size_t size) {
    if (!der || size == 0) return nullptr;
    // Decoding into an object made with libCtx() ties the CRL to that library context; letting d2i
    // allocate it would use the default one.
    X509_CRL* raw = X509_CRL_new_ex(ossl::libCtx(), nullptr);
    if (!raw) return nullptr;
    const unsigned char* p = der;
    if (!d2i_X509_CRL(&raw, &p, static_cast<long>(size))) {   // frees raw on failure
        ERR_clear_error();
        return nullptr;
    }
    auto d = std::make_shared<CrlData>();
    // Ownership passes to d before the next check, so the early return for trailing bytes frees
    // the CRL.
    d->crl.reset(raw);
    if (p != der + size) return nullptr;   // trailing bytes: not one CRL
    // A copy of its own, because the caller's buffer may go away while contexts still point at the
    // encoded bytes.
    d->der.assign(der, der + size);
    X509_CRL* c = raw;
    CRL_INFO& info = d->info;
    const long version = X509_CRL_get_version(c);
    info.version = version > 0 ? static_cast<DWORD>(version) : 0;
    const X509_ALGOR* sigAlg = nullptr;
    X509_CRL_get0_signature(c, nullptr, &sigAlg);
    info.signatureAlgorithm = detail::algorithmOf(sigAlg);
    info.issuer = ossl::toDer(X509_CRL_get_issuer(c), i2d_X509_NAME);
    info.thisUpdate = toFileTime(X509_CRL_get0_lastUpdate(c));
    if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(c)) info.nextUpdate = toFileTime(next);
    info.extensions = extensionsOf(X509_CRL_get_ext_count(c), [&](int i) { return X509_CRL_get_ext(c, i); });
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(c);
    // Each revoked item must add exactly one entry, in stack order, since CertFindCertificateInCRL
    // uses one index for both lists.
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        CRL_ENTRY e;
        // Brought into the byte order of the certificate's serial number, as the two are compared
        // byte by byte.
        e.serialNumber = integerLittleEndian(X509_REVOKED_get0_serialNumber(r));
        e.revocationDate = toFileTime(X509_REVOKED_get0_revocationDate(r));
        e.extensions = extensionsOf(X509_REVOKED_get_ext_count(r), [&](int j) { return X509_REVOKED_get_ext(r, j); });
        d->unknownCritical = d->unknownCritical || unknownCritical(e.extensions, knownEntryExtension);
        info.entries.push_back(std::move(e));
    }
    d->unknownCritical = d->unknownCritical || unknownCritical(info.extensions, knownCrlExtension);
    d->reasons = coveredReasons(c);
    // The kind follows from the mere presence of the extension, and idp keeps the raw bytes even
    // if they do not decode, so that an unreadable scope is not mistaken for none.
    for (const auto& e : info.extensions) {
        if (e.oid == "2.5.29.27") d->delta = true;
        if (e.oid == "2.5.29.28") d->idp = e.value;
    }
    d->slot = crlSlot(c);
    return d;
}

std::shared_ptr<const CrlData> parseCrlAnyForm(const Bytes& bytes) {
    if (auto d = parseCrl(bytes.data(), bytes.size())) return d;
    // PEM, or Base64 without the armour lines.
    std::string text(bytes.begin(), bytes.end());
    // Text without armour is taken as bare Base64 and given the lines that the PEM reader expects.
    if (text.find("-----BEGIN") == std::string::npos) text = "-----BEGIN X509 CRL-----\n" + text + "\n-----END X509 CRL-----\n";
    // The BIO reads straight from text without copying it, so text must outlive it.
    ossl::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    ossl::X509CrlPtr crl(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!crl) return nullptr;
    // Encoded again and parsed a second time, so that every form passes the same checks and der
    // holds DER in each case.
    const Bytes der = ossl::toDer(crl.get(), i2d_X509_CRL);
    return parseCrl(der.data(), der.size());
}

// The caller owns the one reference and must free it. encoded and info point into data, which the
// context's shared_ptr keeps alive.
PCCRL_CONTEXT makeCrlContext(std::shared_ptr<const CrlData> data, HCERTSTORE store) {
    auto* obj = new CrlObject;
    obj->data = std::move(data);
    obj->encoded = obj->data->der.data();
    obj->encodedSize = static_cast<DWORD>(obj->data->der.size());
    obj->info = &obj->data->info;
    obj->encodingType = kDefaultEncoding;
    obj->store = store;
    if (store) storeAddRef(store);
    return obj;
}

// The downcast holds only for contexts that makeCrlContext built; a plain CRL_CONTEXT filled in by
// hand must not come here.
const CrlData& crlData(PCCRL_CONTEXT crl) { return *static_cast<const CrlObject*>(crl)->data; }

bool sameCrl(const CrlData& a, const CrlData& b) {
    return a.slot == b.slot;
}

bool crlSignedBy(const CrlData& crl, PCCERT_CONTEXT issuer) {
    if (!issuer) return false;
    // A signature that does not match is an ordinary answer here, so the caller's last error is
    // put back afterwards.
    const DWORD saved = platform::GetLastError();
    const BOOL r = CryptVerifyCertificateSignature(nullptr, kDefaultEncoding, crl.der.data(),
                                                   static_cast<DWORD>(crl.der.size()),
                                                   &issuer->info->subjectPublicKeyInfo);
    platform::SetLastError(saved);
    return r == TRUE_;
}

}  // namespace detail

PCCRL_CONTEXT CertCreateCRLContext(DWORD, const BYTE* der, DWORD size) {
    if (detail::takeFault("CertCreateCRLContext")) return nullptr;
    auto d = detail::parseCrl(der, size);
    if (!d) { fail(CRYPT_E_ASN1_BADTAG); return nullptr; }
    return detail::makeCrlContext(std::move(d), nullptr);
}

PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT crl) {
    // Contexts are const to callers, yet the count has to change; the cast is legal because the
    // object was created non-const. The same pointer comes back, not a copy.
    if (crl) const_cast<CrlObject*>(static_cast<const CrlObject*>(crl))->refs.fetch_add(1);
    return crl;
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT crl) {
    if (!crl) return TRUE_;
    auto* obj = const_cast<CrlObject*>(static_cast<const CrlObject*>(crl));
    // fetch_sub returns the count before the decrement, so 1 marks the last reference.
    if (obj->refs.fetch_sub(1) == 1) {
        // Read before the delete, as the handle is needed afterwards to give back the reference
        // that makeCrlContext took.
        HCERTSTORE store = obj->store;
        delete obj;
        if (store) detail::storeRelease(store);
    }
    return TRUE_;
}

}  // namespace platform::crypt
