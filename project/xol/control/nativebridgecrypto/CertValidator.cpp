#include "project/xol/control/nativebridgecrypto/CertValidator.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/CertChain.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/OcspCache.h"
#include "project/xol/control/nativebridgecrypto/ValidationState.h"
#include "project/xol/control/nativebridgecrypto/X509Names.h"
#include "material/BuiltinMaterial.h"

namespace Nbc {
namespace {

bool isCrlError(int e) {
    switch (e) {
        case X509_V_ERR_UNABLE_TO_GET_CRL:                    // 3
        case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:      // 5
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:                // 8
        case X509_V_ERR_CRL_NOT_YET_VALID:                    // 11
        case X509_V_ERR_CRL_HAS_EXPIRED:                      // 12
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:       // 15
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:       // 16
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:             // 33
        case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:                 // 35
        case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:     // 36
            return true;
        default:
            return false;
    }
}

int64_t contextTime(X509_STORE_CTX* ctx) {
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    if (param && (X509_VERIFY_PARAM_get_flags(const_cast<X509_VERIFY_PARAM*>(param)) & X509_V_FLAG_USE_CHECK_TIME))
        return static_cast<int64_t>(X509_VERIFY_PARAM_get_time(param));
    return nowSeconds();
}

bool hasOcspNoCheck(const X509* cert) { return X509_get_ext_by_NID(cert, NID_id_pkix_OCSP_noCheck, -1) >= 0; }

// Looks for the certificate's status in the OCSP cache under each issuer candidate of the chain.
// Returns true when a candidate says GOOD; a REVOKED answer at depth 0 is recorded at once.
bool ocspFallback(X509_STORE_CTX* ctx, X509* cert, int depth, int64_t t) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        X509* candidate = sk_X509_value(chain, i);
        if (!x509NamesEqual(X509_get_subject_name(candidate), X509_get_issuer_name(cert))) continue;
        OcspCertIdHolder id(cert, candidate);
        int status = lookupOcspStatus(id, t, nullptr);
        if (status == kOcspGood) return true;
        if (status == kOcspRevoked) {
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REVOKED);
            // An unusable CRL that does not list the certificate must not hide this answer.
            if (depth == 0) validationStatusFlags() |= kFlagRevoked;
        }
    }
    return false;
}

bool pathConstraintBroken(X509* cert, int depth) {
    if (depth <= 0) return false;
    if (!(X509_get_extension_flags(cert) & EXFLAG_CA)) return true;
    long pathLength = X509_get_pathlen(cert);
    return pathLength != -1 && pathLength < depth - 1;
}

}  // namespace

std::vector<std::string> certificateTextsOfPem(std::string_view pem) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
    std::vector<std::string> texts;
    for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
        const size_t body = at + kBegin.size();
        const size_t end = pem.find(kEnd, body);
        if (end == std::string_view::npos) break;
        std::string text;
        for (char c : pem.substr(body, end - body))
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t') text += c;
        texts.push_back(std::move(text));
        at = end + kEnd.size();
    }
    return texts;
}

const std::vector<const char*>& extraTrustedCertificateTexts() {
    // The build setting of the material (MERIDANE_EXTRA_TRUSTED_CERTIFICATES); none by default.
    static const std::vector<std::string> owned = certificateTextsOfPem(Meridane::Material::extraTrustedCertificatesPem());
    static const std::vector<const char*> texts = [] {
        std::vector<const char*> pointers;
        for (const auto& text : owned) pointers.push_back(text.c_str());
        return pointers;
    }();
    return texts;
}

const std::vector<X509*>& extraTrustedCertificates() {
    // Built once and kept until the process ends.
    static const std::vector<X509*> certificates = [] {
        std::vector<X509*> list;
        for (const char* text : extraTrustedCertificateTexts()) {
            Bytes der;
            base64TextToBytes(text, der);
            const unsigned char* p = der.data();
            if (X509* cert = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size())))
                list.push_back(cert);
        }
        ERR_clear_error();
        return list;
    }();
    return certificates;
}

CertValidator::CertValidator(int64_t signingTime, STACK_OF(X509) * untrusted, STACK_OF(X509) * trusted)
    : signingTime_(signingTime),
      untrusted_(untrusted ? sk_X509_dup(untrusted) : sk_X509_new_null()),
      trusted_(trusted ? sk_X509_dup(trusted) : sk_X509_new_null()),
      store_(X509_STORE_new()),
      param_(X509_VERIFY_PARAM_new()),
      ctx_(X509_STORE_CTX_new()) {
    for (X509* extra : extraTrustedCertificates()) sk_X509_push(trusted_.get(), extra);
    if (!store_ || !param_ || !ctx_ || !untrusted_ || !trusted_) return;
    X509_STORE_set_verify_cb(store_.get(), verifyCallback);
    X509_VERIFY_PARAM_set_flags(param_.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL | X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_time(param_.get(), static_cast<time_t>(verificationTime()));
    X509_STORE_set1_param(store_.get(), param_.get());
    X509_STORE_CTX_init(ctx_.get(), store_.get(), nullptr, untrusted_.get());
    X509_STORE_CTX_set0_trusted_stack(ctx_.get(), trusted_.get());
    for (int i = 0; i < sk_X509_num(trusted_.get()); ++i) X509_STORE_add_cert(store_.get(), sk_X509_value(trusted_.get(), i));
    ERR_clear_error();
}

CertValidator::~CertValidator() {
    // The context refers to the stacks and the store: it goes first.
    ctx_.reset();
}

int64_t CertValidator::verificationTime() const { return signingTime_ == -1 ? nowSeconds() : signingTime_; }

bool CertValidator::addCrl(X509_CRL* crl) { return crl && store_ && X509_STORE_add_crl(store_.get(), crl) == 1; }

int CertValidator::validate(X509* cert, unsigned& result) {
    int64_t t = verificationTime();
    if (isSelfIssued(cert)) {
        result |= kFlagSelfIssued | kFlagRevocationUnknown;
        // A name alone proves nothing: the trusted set must hold this certificate or its key.
        bool anchored = false;
        for (X509* root : findCertificatesBySubject(trusted_.get(), X509_get_subject_name(cert)))
            anchored = anchored || X509_cmp(root, cert) == 0 ||
                       EVP_PKEY_eq(X509_get0_pubkey(root), X509_get0_pubkey(cert)) == 1;
        if (!anchored) result |= kFlagUntrusted;
        checkCertificateTimes(cert, t, result);
        ERR_clear_error();
        return 0;
    }
    {
        // Paths and revocation data first; issuers fetched on the way become untrusted candidates of
        // the verification, owned here.
        const int known = sk_X509_num(untrusted_.get());
        CertChain chain;
        chain.build(cert, trusted_.get(), untrusted_.get());
        for (int i = known; i < sk_X509_num(untrusted_.get()); ++i) fetched_.emplace_back(sk_X509_value(untrusted_.get(), i));
        chain.retrieve_revocation_data(nullptr, signingTime_);
        for (int i = 0; chain.crls && i < sk_X509_CRL_num(chain.crls.get()); ++i) addCrl(sk_X509_CRL_value(chain.crls.get(), i));
    }
    uint32_t& flags = validationStatusFlags();
    flags = 0;
    X509_STORE_CTX_set_cert(ctx_.get(), cert);
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx_.get()), static_cast<time_t>(t));
    X509_verify_cert(ctx_.get());   // the flags carry the outcome
    ERR_clear_error();
    if (flags & kFlagPathIncomplete) {
        unsigned timeBits = 0;
        checkCertificateTimes(cert, t, timeBits);
        flags |= timeBits | kFlagUntrusted;
        if (!(flags & kFlagRevoked)) flags |= kFlagRevocationUnknown;
    }
    result |= flags;
    return 0;
}

void checkCertificateTimes(const X509* cert, int64_t t, unsigned& bits) {
    int error = 0;
    int after = compareAsn1TimeWith(X509_get0_notAfter(cert), error, t);
    if (error) bits |= kFlagNotAfterUnreadable;
    else if (after < 0) bits |= kFlagExpired;
    int before = compareAsn1TimeWith(X509_get0_notBefore(cert), error, t);
    if (error) bits |= kFlagNotBeforeUnreadable;
    else if (before > 0) bits |= kFlagNotYetValid;
}

bool isRevokedAtTime(X509_STORE_CTX* ctx, X509* cert, int64_t t, bool& dateUnreadable) {
    dateUnreadable = false;
    X509_CRL* crl = X509_STORE_CTX_get0_current_crl(ctx);
    if (!crl || t <= 0) return true;
    X509_REVOKED* entry = nullptr;
    if (X509_CRL_get0_by_cert(crl, &entry, cert) != 1 || !entry) return false;
    int error = 0;
    int cmp = compareAsn1TimeWith(X509_REVOKED_get0_revocationDate(entry), error, t);
    if (error) {
        dateUnreadable = true;
        return true;
    }
    return cmp <= 0;
}

unsigned recordDepthZeroError(X509_STORE_CTX* ctx, int error, X509* cert, int64_t t) {
    switch (error) {
        case X509_V_ERR_CERT_SIGNATURE_FAILURE: return kFlagSignatureInvalid;
        case X509_V_ERR_CERT_NOT_YET_VALID: return kFlagNotYetValid;
        case X509_V_ERR_CERT_HAS_EXPIRED: return kFlagExpired;
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: return kFlagNotBeforeUnreadable;
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return kFlagNotAfterUnreadable;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return kFlagSelfIssued;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED: return kFlagUntrusted;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        case X509_V_ERR_INVALID_NON_CA:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
        case X509_V_ERR_INVALID_CA: return kFlagPathIncomplete;
        case X509_V_ERR_CERT_REVOKED: {
            bool unreadable = false;
            if (!isRevokedAtTime(ctx, cert, t, unreadable)) return 0;
            return unreadable ? kFlagRevocationUnknown : kFlagRevoked;
        }
        case X509_V_ERR_INVALID_PURPOSE: return 0;
        case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE: return 0;
        default:
            if (isCrlError(error)) return kFlagRevocationUnknown;
            if (error != 0) {
                std::string number = std::to_string(error);
                NBC_LOG(kLogTrace, "Certificate validation failed. Reason: %s.\n", number.c_str());
                return kFlagOtherError;
            }
            return 0;
    }
}

int verifyCallback(int ok, X509_STORE_CTX* ctx) {
    int error = X509_STORE_CTX_get_error(ctx);
    int depth = X509_STORE_CTX_get_error_depth(ctx);
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    int64_t t = contextTime(ctx);
    uint32_t& flags = validationStatusFlags();
    if (!ok && cert) {
        bool accepted = false;
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
        if (error == X509_V_ERR_CRL_NOT_YET_VALID) {
            bool unreadable = false;
            if (isRevokedAtTime(ctx, cert, t, unreadable) && !unreadable && X509_STORE_CTX_get0_current_crl(ctx)) {
                X509_REVOKED* entry = nullptr;
                if (X509_CRL_get0_by_cert(X509_STORE_CTX_get0_current_crl(ctx), &entry, cert) == 1) flags |= kFlagRevoked;
            }
            accepted = true;
        } else if ((chain && sk_X509_num(chain) == depth + 1 &&
                    (error == X509_V_ERR_UNABLE_TO_GET_CRL || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT)) ||
                   (error == X509_V_ERR_UNABLE_TO_GET_CRL && isSelfIssued(cert))) {
            accepted = true;
        } else if (isCrlError(error) && (isSelfIssued(cert) || hasOcspNoCheck(cert))) {
            accepted = true;
        } else if (isCrlError(error) && ocspFallback(ctx, cert, depth, t)) {
            accepted = true;
        } else if (X509_STORE_CTX_get_error(ctx) == X509_V_ERR_DIFFERENT_CRL_SCOPE && isSelfIssued(cert)) {
            accepted = true;
        }
        if (!accepted) {
            error = X509_STORE_CTX_get_error(ctx);   // the OCSP fallback may have changed it
            std::string subject = x509NameToText(X509_get_subject_name(cert));
            NBC_LOG(kLogTrace, "Certificate Validation: Certificate: %s; Depth = %d; Code = %d. %s\n", subject.c_str(),
                    depth, error, X509_verify_cert_error_string(error));
            if (depth > 0)
                flags |= error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ? kFlagUntrusted : kFlagPathIncomplete;
            else
                flags |= recordDepthZeroError(ctx, error, cert, t);
            X509_STORE_CTX_set_error(ctx, X509_V_OK);
            return 1;
        }
    }
    if (cert && pathConstraintBroken(cert, depth)) flags |= kFlagPathIncomplete;
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

}  // namespace Nbc
