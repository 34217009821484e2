/*
 * Turns plain descriptions into signed OpenSSL objects. Issuing a certificate or CRL follows one
 * path: fill the fields, add the extensions, then sign, because the signature covers whatever is
 * there at that moment. Small deleters free the temporary OpenSSL objects, and check() turns a
 * failed call into an exception, so callers get a finished object or none. Serials travel as
 * big-endian bytes and are converted on the way in and out. One function instead edits a copy of
 * an existing certificate and leaves its signature as it was.
 */
#include "tests/support/pki/CertBuilder.h"

#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testsupport::pki {
namespace {

struct AsnIntFree {
    void operator()(ASN1_INTEGER* i) const { ASN1_INTEGER_free(i); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct TimeFree {
    void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};

// OpenSSL reports failure as 0 or, in some calls, as a negative number, so both throw. X509_sign
// returns the signature's length, 256 for a 2048-bit RSA key, which is why success is not tested
// as 1.
void check(int ok, const char* what) {
    if (ok <= 0) throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

// Goes through a BIGNUM because the bytes are a bare magnitude without DER framing: {0x10, 0x01}
// becomes 4097. An empty vector becomes zero.
std::unique_ptr<ASN1_INTEGER, AsnIntFree> toAsnInteger(const Bytes& serial) {
    std::unique_ptr<BIGNUM, BnFree> bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    check(bn != nullptr, "BN_bin2bn");
    std::unique_ptr<ASN1_INTEGER, AsnIntFree> value(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    check(value != nullptr, "BN_to_ASN1_INTEGER");
    return value;
}

// An empty value means the extension is left out, which is how unset fields of a CertSpec are
// skipped. X509_add_ext stores its own copy, so `ext` is still freed here; -1 appends, so
// extensions keep the order of the calls.
void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    if (value.empty()) return;
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    check(ext != nullptr, OBJ_nid2sn(nid));
    check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

}  // namespace

Cert issueCert(const CertSpec& spec, const Key& subjectKey, const Cert& issuer, const Key& issuerKey) {
    Cert cert = adoptCert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions are encoded from zero: 2 means v3, the version that may carry extensions.
    check(X509_set_version(cert.get(), 2), "X509_set_version");
    auto serial = toAsnInteger(spec.serial);
    check(X509_set_serialNumber(cert.get(), serial.get()), "X509_set_serialNumber");
    // This pointer belongs to the certificate, so the entries added below land in it directly and
    // it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The -1 and 0 append every entry as a name component of its own, so the order in spec.subject
    // is the order in the encoded name.
    for (const auto& [field, value] : spec.subject)
        check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0),
              "X509_NAME_add_entry_by_txt");
    // In the self-signed case this copies `name`, so the subject must be complete by now.
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer.get()) : name), "issuer name");
    check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(spec.notBefore)) != nullptr, "notBefore");
    check(ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(spec.notAfter)) != nullptr, "notAfter");
    check(X509_set_pubkey(cert.get(), subjectKey.get()), "X509_set_pubkey");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells the extension code which certificates to read the key identifiers from.
    // For a self-signed certificate both roles are played by `cert` itself.
    X509V3_set_ctx(&ctx, issuer ? issuer.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_basic_constraints, spec.basicConstraints);
    addExtension(cert.get(), &ctx, NID_key_usage, spec.keyUsage);
    addExtension(cert.get(), &ctx, NID_ext_key_usage, spec.extendedKeyUsage);
    addExtension(cert.get(), &ctx, NID_info_access, spec.authorityInfoAccess);
    addExtension(cert.get(), &ctx, NID_crl_distribution_points, spec.crlDistributionPoints);
    addExtension(cert.get(), &ctx, NID_subject_alt_name, spec.subjectAltName);
    // The order matters. "hash" digests the public key, so X509_set_pubkey has to come earlier.
    // "keyid:always" copies the issuer's subject key identifier and fails if there is none; when
    // self-signed, that is the extension added one line before. An issuer made with keyIdentifiers
    // off therefore cannot issue certificates that have it on.
    if (spec.keyIdentifiers) {
        addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
        addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    }
    // This extension has no content, so the text is not used, but it must not be empty or
    // addExtension would skip it.
    if (spec.ocspNoCheck) addExtension(cert.get(), &ctx, NID_id_pkix_OCSP_noCheck, "ignored");
    // Signing comes last; a field changed afterwards would no longer match the signature.
    check(X509_sign(cert.get(), issuerKey.get(), spec.digest ? spec.digest : EVP_sha256()), "X509_sign");
    return cert;
}

// Unlike issueCert, this needs a real issuer: its subject becomes the CRL's issuer name, and its
// subject key identifier must exist for the authority key identifier below.
Crl issueCrl(const CrlSpec& spec, const Cert& issuer, const Key& issuerKey) {
    Crl crl = adoptCrl(X509_CRL_new());
    check(crl != nullptr, "X509_CRL_new");
    // Counted from zero as for certificates: 1 means v2, which CRL extensions and entry extensions
    // require.
    check(X509_CRL_set_version(crl.get(), 1), "X509_CRL_set_version");
    check(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())), "CRL issuer");
    std::unique_ptr<ASN1_TIME, TimeFree> t(ASN1_TIME_set(nullptr, static_cast<time_t>(spec.thisUpdate)));
    check(t != nullptr && X509_CRL_set1_lastUpdate(crl.get(), t.get()), "lastUpdate");
    if (spec.nextUpdate) {
        std::unique_ptr<ASN1_TIME, TimeFree> n(ASN1_TIME_set(nullptr, static_cast<time_t>(*spec.nextUpdate)));
        check(n != nullptr && X509_CRL_set1_nextUpdate(crl.get(), n.get()), "nextUpdate");
    }
    for (const auto& entry : spec.revoked) {
        X509_REVOKED* revoked = X509_REVOKED_new();
        check(revoked != nullptr, "X509_REVOKED_new");
        auto serial = toAsnInteger(entry.serial);
        std::unique_ptr<ASN1_TIME, TimeFree> when(ASN1_TIME_set(nullptr, static_cast<time_t>(entry.revocationDate)));
        // X509_CRL_add0_revoked takes over `revoked` only when it succeeds. It is therefore the
        // last condition, and on failure the entry is still ours to free.
        if (!X509_REVOKED_set_serialNumber(revoked, serial.get()) || !when ||
            !X509_REVOKED_set_revocationDate(revoked, when.get()) || !X509_CRL_add0_revoked(crl.get(), revoked)) {
            X509_REVOKED_free(revoked);
            check(0, "CRL entry");
        }
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer.get(), nullptr, nullptr, crl.get(), 0);
    std::unique_ptr<ASN1_INTEGER, AsnIntFree> number(ASN1_INTEGER_new());
    check(number && ASN1_INTEGER_set(number.get(), spec.crlNumber) &&
              X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0),
          "crlNumber");
    // With crlNumber 5 the indicator names base list 4. It is marked critical (the 1 before the
    // flags), so that a reader that does not know delta lists rejects this one rather than taking
    // it for a complete list.
    if (spec.delta) {
        std::unique_ptr<ASN1_INTEGER, AsnIntFree> base(ASN1_INTEGER_new());
        check(base && ASN1_INTEGER_set(base.get(), spec.crlNumber - 1) &&
                  X509_CRL_add1_ext_i2d(crl.get(), NID_delta_crl, base.get(), 1, 0),
              "delta CRL indicator");
    }
    std::unique_ptr<X509_EXTENSION, ExtFree> akid(X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always"));
    check(akid != nullptr && X509_CRL_add_ext(crl.get(), akid.get(), -1), "CRL authorityKeyIdentifier");
    if (!spec.issuingDistributionPoint.empty()) {
        std::unique_ptr<ISSUING_DIST_POINT, decltype(&ISSUING_DIST_POINT_free)> idp(ISSUING_DIST_POINT_new(),
                                                                                    &ISSUING_DIST_POINT_free);
        check(idp != nullptr, "ISSUING_DIST_POINT_new");
        // Ownership is handed upwards step by step: `uri` goes into `name`, `name` into the
        // fullname stack, and the stack hangs from `idp`. Freeing `idp` at the end of the block
        // then releases the whole tree; the CRL keeps only the encoded extension.
        idp->distpoint = DIST_POINT_NAME_new();
        check(idp->distpoint != nullptr, "DIST_POINT_NAME_new");
        // Type 0 selects the full name in the union; the other choice is a name relative to the
        // issuer.
        idp->distpoint->type = 0;
        idp->distpoint->name.fullname = GENERAL_NAMES_new();
        GENERAL_NAME* name = GENERAL_NAME_new();
        ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
        check(idp->distpoint->name.fullname && name && uri &&
                  ASN1_STRING_set(uri, spec.issuingDistributionPoint.data(),
                                  static_cast<int>(spec.issuingDistributionPoint.size())),
              "issuing distribution point name");
        GENERAL_NAME_set0_value(name, GEN_URI, uri);
        check(sk_GENERAL_NAME_push(idp->distpoint->name.fullname, name) > 0, "issuing distribution point name");
        check(X509_CRL_add1_ext_i2d(crl.get(), NID_issuing_distribution_point, idp.get(), 1, 0),
              "issuing distribution point");
    }
    // Puts the revoked entries in serial number order. This changes the content to be signed, so
    // it has to precede X509_CRL_sign.
    check(X509_CRL_sort(crl.get()), "X509_CRL_sort");
    check(X509_CRL_sign(crl.get(), issuerKey.get(), EVP_sha256()), "X509_CRL_sign");
    return crl;
}

// Builds the points as OpenSSL structures, then swaps the encoded extension into a duplicate, so
// `cert` itself stays unchanged. For example {{"a", "b"}, {}} gives two points: the first with two
// URIs, the second without a name.
Cert withDistributionPoints(const X509* cert, const std::vector<std::vector<std::string>>& points) {
    struct PointsFree {
        void operator()(CRL_DIST_POINTS* p) const { sk_DIST_POINT_pop_free(p, DIST_POINT_free); }
    };
    std::unique_ptr<CRL_DIST_POINTS, PointsFree> dps(sk_DIST_POINT_new_null());
    check(dps != nullptr, "distribution points");
    for (const auto& uris : points) {
        DIST_POINT* dp = DIST_POINT_new();
        // The point joins the list before it is filled, so that a later throw frees it together
        // with `dps`.
        check(dp && sk_DIST_POINT_push(dps.get(), dp), "distribution point");
        if (uris.empty()) continue;
        dp->distpoint = DIST_POINT_NAME_new();
        check(dp->distpoint != nullptr, "distribution point name");
        dp->distpoint->type = 0;
        dp->distpoint->name.fullname = sk_GENERAL_NAME_new_null();
        for (const auto& uri : uris) {
            GENERAL_NAME* g = GENERAL_NAME_new();
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            if (!g || !text || !ASN1_STRING_set(text, uri.data(), static_cast<int>(uri.size())) ||
                !sk_GENERAL_NAME_push(dp->distpoint->name.fullname, g)) {
                // The two are not yet linked and the stack does not hold `g`, so both are freed
                // separately; null is fine for either.
                GENERAL_NAME_free(g);
                ASN1_IA5STRING_free(text);
                check(false, "distribution point URI");
            }
            // From here on `text` belongs to `g`, which the stack already owns.
            GENERAL_NAME_set0_value(g, GEN_URI, text);
        }
    }
    Cert copy = adoptCert(X509_dup(cert));
    // X509V3_ADD_REPLACE overwrites an existing extension and adds one where there was none.
    check(copy && X509_add1_ext_i2d(copy.get(), NID_crl_distribution_points, dps.get(), 0, X509V3_ADD_REPLACE) == 1,
          "crlDistributionPoints");
    // OpenSSL 3.0 keeps the DER it read until told that the content changed.
    check(i2d_re_X509_tbs(copy.get(), nullptr) > 0, "i2d_re_X509_tbs");
    return copy;
}

// Reverses toAsnInteger: 4097 comes back as {0x10, 0x01}. Leading zero bytes are not reproduced,
// and a serial of zero gives an empty vector.
Bytes serialOf(const X509* cert) {
    std::unique_ptr<BIGNUM, BnFree> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    Bytes out(static_cast<size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

}  // namespace testsupport::pki
