// Checks of one CRL against one certificate: scope, time and entry.
#include <openssl/err.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/crypt/CertInternal.h"
#include "platform/crypt/CrlInternal.h"
#include "platform/crypt/CrlScope.h"
#include "platform/crypt/Hooks.h"

namespace platform::crypt {
using detail::fail;

namespace {

struct IdpFree { void operator()(ISSUING_DIST_POINT* p) const { ISSUING_DIST_POINT_free(p); } };
struct GeneralNamesFree { void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); } };
using IdpPtr = std::unique_ptr<ISSUING_DIST_POINT, IdpFree>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

// Null stands for both an absent and an undecodable extension. Callers tell them apart by
// CrlData::idp, which holds the raw bytes even when they do not decode.
IdpPtr idpOf(const CrlData& crl) {
    IdpPtr idp(static_cast<ISSUING_DIST_POINT*>(
        X509_CRL_get_ext_d2i(crl.crl.get(), NID_issuing_distribution_point, nullptr, nullptr)));
    ERR_clear_error();
    return idp;
}

}  // namespace

BOOL CertIsValidCRLForCertificate(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, DWORD, void*) {
    if (!cert || !crl) return fail(E_INVALIDARG);
    const CrlData& c = detail::crlData(crl);
    // A scope that is there but cannot be decoded is reported as an error of its own, not as a
    // certificate out of scope.
    if (!c.idp.empty() && !idpOf(c)) return fail(CRYPT_E_ASN1_BADTAG);
    // The origin of a CRL context is not known: it is taken at its word.
    return crlCoversCertificate(detail::data(cert).x509.get(), c.crl.get(), nullptr) ? TRUE_ : FALSE_;
}

// release swaps null into the member it hands out, so only references still held here are dropped;
// CertFreeCRLContext accepts null.
CrlSearch::~CrlSearch() {
    CertFreeCRLContext(first_);
    CertFreeCRLContext(revokedBy_);
}

void CrlSearch::take(PCCRL_CONTEXT crl) {
    const CRL_ENTRY* entry = nullptr;
    // Once the search is done, further CRLs are freed unread. One that fails the lookup is freed
    // before it can add to covered_, so it never counts as coverage.
    if (done() || !CertFindCertificateInCRL(cert_, crl, 0, nullptr, &entry)) {
        CertFreeCRLContext(crl);
        return;
    }
    // An entry settles the matter whatever reasons the CRL covers. entry_ points into the CRL's
    // data, so it stays valid only while that reference is held.
    if (entry) {
        revokedBy_ = crl;
        entry_ = entry;
        return;
    }
    // Coverage adds up over CRLs: one for reasons 1 to 4 (0x1E) and one for 5 to 8 (0x1E0)
    // together give 0x1FE, which is kAllCrlReasons, and done() turns true.
    covered_ |= detail::crlData(crl).reasons;
    if (!first_) first_ = crl;
    else CertFreeCRLContext(crl);
}

void takeNewestFirst(std::vector<PCCRL_CONTEXT> found, CrlSearch& search) {
    // CRLs with the same thisUpdate keep the order in which they were found, because the sort is
    // stable.
    std::stable_sort(found.begin(), found.end(), [](PCCRL_CONTEXT a, PCCRL_CONTEXT b) {
        return platform::fileTimeToTicks(a->info->thisUpdate) > platform::fileTimeToTicks(b->info->thisUpdate);
    });
    for (PCCRL_CONTEXT crl : found) search.take(crl);   // takes over each reference, keeping what it needs
}

PCCRL_CONTEXT CrlSearch::release(const CRL_ENTRY** entry) {
    PCCRL_CONTEXT out = nullptr;
    if (revokedBy_) {
        std::swap(out, revokedBy_);
        *entry = entry_;
    } else {
        std::swap(out, first_);
        *entry = nullptr;
    }
    return out;
}

// Both ends count as inside: with thisUpdate 100 and nextUpdate 200, time 99 gives -1, 100 and 200
// give 0, and 201 gives 1.
LONG CertVerifyCRLTimeValidity(const FILETIME* time, const CRL_INFO* info) {
    if (!info) return 0;
    const int64_t t = time ? platform::fileTimeToTicks(*time) : platform::nowTicksSince1601();
    if (t < platform::fileTimeToTicks(info->thisUpdate)) return -1;
    const int64_t next = platform::fileTimeToTicks(info->nextUpdate);
    if (next != 0 && t > next) return 1;
    return 0;
}

BOOL CertFindCertificateInCRL(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, DWORD, void*, const CRL_ENTRY** entry) {
    // Cleared before anything can fail, so that a failed call leaves no stale pointer with the
    // caller.
    if (entry) *entry = nullptr;
    if (detail::takeFault("CertFindCertificateInCRL")) return FALSE_;
    if (!cert || !crl || !entry) return fail(E_INVALIDARG);
    const CrlData& c = detail::crlData(crl);
    if (c.unknownCritical) return fail(CERT_E_CRITICAL);
    IdpPtr idp = c.idp.empty() ? nullptr : idpOf(c);
    const bool indirect = idp && idp->indirectCRL > 0;
    // Entries of an indirect CRL belong to the issuer named by the last certificate-issuer extension.
    Bytes entryIssuer = c.info.issuer;
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(c.crl.get());
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        // The issuer carries over from entry to entry. If only the second of three entries names
        // issuer B, the first belongs to the CRL's issuer and the second and third to B, so
        // entries must be walked in order and none skipped.
        if (indirect) {
            GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
                X509_REVOKED_get_ext_d2i(r, NID_certificate_issuer, nullptr, nullptr)));
            ERR_clear_error();
            for (int j = 0; names && j < sk_GENERAL_NAME_num(names.get()); ++j) {
                GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), j);
                if (g->type == GEN_DIRNAME) {
                    entryIssuer = ossl::toDer(g->d.directoryName, i2d_X509_NAME);
                    break;
                }
            }
        }
        // parseCrl filled info.entries from this same stack, so index i names the same entry in
        // both. Anything that sorts the stack, as X509_CRL_get0_by_serial can, would break the
        // pairing.
        const CRL_ENTRY& e = c.info.entries[static_cast<size_t>(i)];
        // Serial numbers are unique only within one issuer, so both must match. Names are compared
        // as DER bytes.
        if (e.serialNumber == cert->info->serialNumber && entryIssuer == cert->info->issuer) {
            *entry = &e;
            break;
        }
    }
    return TRUE_;
}

}  // namespace platform::crypt
