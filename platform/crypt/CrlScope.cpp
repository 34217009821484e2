#include "platform/crypt/CrlScope.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

#include "platform/crypt/CertInternal.h"
#include "platform/crypt/CrlFetch.h"
#include "platform/crypt/CrlInternal.h"

namespace platform::crypt {

namespace {

struct IdpFree { void operator()(ISSUING_DIST_POINT* p) const { ISSUING_DIST_POINT_free(p); } };
struct DistPointsFree { void operator()(STACK_OF(DIST_POINT)* p) const { sk_DIST_POINT_pop_free(p, DIST_POINT_free); } };
using IdpPtr = std::unique_ptr<ISSUING_DIST_POINT, IdpFree>;
using DistPointsPtr = std::unique_ptr<STACK_OF(DIST_POINT), DistPointsFree>;

// Two distribution point names are the same when a full name shares a general name, or when the
// names relative to the CRL issuer come out equal.
bool sameDistPointName(DIST_POINT_NAME* a, DIST_POINT_NAME* b, const X509_NAME* crlIssuer) {
    if (!a || !b) return false;
    if (a->type == 0 && b->type == 0) {
        for (int i = 0; i < sk_GENERAL_NAME_num(a->name.fullname); ++i)
            for (int j = 0; j < sk_GENERAL_NAME_num(b->name.fullname); ++j)
                if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(a->name.fullname, i), sk_GENERAL_NAME_value(b->name.fullname, j)) == 0)
                    return true;
        return false;
    }
    if (!DIST_POINT_set_dpname(a, crlIssuer) || !DIST_POINT_set_dpname(b, crlIssuer)) return false;
    // A relative name only compares with a full name through its directory names.
    auto nameOf = [](DIST_POINT_NAME* n) -> std::vector<const X509_NAME*> {
        if (n->type == 1) return {n->dpname};
        std::vector<const X509_NAME*> out;
        for (int i = 0; i < sk_GENERAL_NAME_num(n->name.fullname); ++i) {
            GENERAL_NAME* g = sk_GENERAL_NAME_value(n->name.fullname, i);
            if (g->type == GEN_DIRNAME) out.push_back(g->d.directoryName);
        }
        return out;
    };
    for (const X509_NAME* x : nameOf(a))
        for (const X509_NAME* y : nameOf(b))
            if (x && y && X509_NAME_cmp(x, y) == 0) return true;
    return false;
}

bool isCa(const X509* cert) { return (X509_get_extension_flags(const_cast<X509*>(cert)) & EXFLAG_CA) != 0; }

bool coveredByName(const X509* cert, ISSUING_DIST_POINT* idp, const X509_CRL* crl) {
    DistPointsPtr dps(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    const X509_NAME* crlIssuer = X509_CRL_get_issuer(crl);
    for (int i = 0; dps && i < sk_DIST_POINT_num(dps.get()); ++i)
        if (sameDistPointName(sk_DIST_POINT_value(dps.get(), i)->distpoint, idp->distpoint, crlIssuer)) return true;
    return false;
}

bool coveredAsWholeList(const X509* cert, const std::string* fetchedFrom) {
    if (!fetchedFrom) return true;
    const auto points = crlDistributionPointUris(cert);
    if (points.empty()) return X509_get_ext_by_NID(cert, NID_crl_distribution_points, -1) < 0;
    for (const auto& uris : points)
        for (const auto& uri : uris)
            if (uri == *fetchedFrom) return true;
    return false;
}

bool coversWithoutErrors(const X509* cert, const X509_CRL* crl, const std::string* fetchedFrom) {
    if (X509_CRL_get_ext_by_NID(crl, NID_issuing_distribution_point, -1) < 0) return coveredAsWholeList(cert, fetchedFrom);
    IdpPtr idp(static_cast<ISSUING_DIST_POINT*>(
        X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, nullptr, nullptr)));
    if (!idp || idp->onlyattr > 0) return false;
    if (idp->onlyuser > 0 && isCa(cert)) return false;
    if (idp->onlyCA > 0 && !isCa(cert)) return false;
    // A partitioned CRL covers only certificates that name its distribution point.
    if (idp->distpoint) return coveredByName(cert, idp.get(), crl);
    return coveredAsWholeList(cert, fetchedFrom);
}

}  // namespace

bool crlCoversCertificate(const X509* cert, const X509_CRL* crl, const std::string* fetchedFrom) {
    if (!cert || !crl) return false;
    const bool covered = coversWithoutErrors(cert, crl, fetchedFrom);
    ERR_clear_error();
    return covered;
}

bool crlAppliesTo(const X509* cert, const X509_CRL* crl, const std::string* fetchedFrom) {
    return crl && X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) < 0 && crlCoversCertificate(cert, crl, fetchedFrom);
}

std::string crlSlot(const X509_CRL* crl) {
    if (!crl) return std::string();
    std::string slot;
    // Each part with its length, so that no two slots read alike.
    auto part = [&slot](const unsigned char* bytes, int length) {
        if (!bytes || length < 0) length = 0;
        slot += std::to_string(length) + ':';
        slot.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    };
    unsigned char* name = nullptr;
    const int nameLength = i2d_X509_NAME(X509_CRL_get_issuer(crl), &name);
    part(name, nameLength);
    OPENSSL_free(name);
    auto* aki = static_cast<AUTHORITY_KEYID*>(X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr));
    part(aki && aki->keyid ? aki->keyid->data : nullptr, aki && aki->keyid ? aki->keyid->length : 0);
    AUTHORITY_KEYID_free(aki);
    slot += X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0 ? 'D' : 'B';
    const int idp = X509_CRL_get_ext_by_NID(crl, NID_issuing_distribution_point, -1);
    const ASN1_OCTET_STRING* value = idp >= 0 ? X509_EXTENSION_get_data(X509_CRL_get_ext(crl, idp)) : nullptr;
    part(value ? value->data : nullptr, value ? value->length : 0);
    ERR_clear_error();
    return slot;
}

bool crlAppliesTo(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl) {
    if (!cert || !crl) return false;
    const CrlData& c = detail::crlData(crl);
    return !c.delta && crlCoversCertificate(detail::data(cert).x509.get(), c.crl.get(), nullptr);
}

}  // namespace platform::crypt
