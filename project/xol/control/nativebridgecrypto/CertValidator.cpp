/*
 * Validates a certificate against a trusted set at a given time, using CRLs and OCSP answers, and
 * gathers findings as bits instead of stopping at the first failure. The constructor prepares the
 * OpenSSL store, parameters and context; validate then builds paths, loads CRLs into the store and
 * runs the verification. During the run verifyCallback turns each failure into bits of the word
 * from validationStatusFlags() and lets OpenSSL continue. validate clears that word before the run
 * and merges it into the caller's result afterwards. Self-issued certificates take a shorter way,
 * by comparison with the trusted set.
 */
#include "project/xol/control/nativebridgecrypto/CertValidator.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/CertChain.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/CrlDownload.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/OcspCache.h"
#include "project/xol/control/nativebridgecrypto/ValidationState.h"
#include "project/xol/control/nativebridgecrypto/X509Names.h"
#include "material/BuiltinMaterial.h"
#include "platform/crypt/VerifyRun.h"

namespace Nbc {
namespace {

// Separates failures of the revocation data from failures of the certificate. The callback may
// excuse these through an OCSP answer; left standing at depth 0 they mean "revocation unknown".
// X509_V_ERR_DIFFERENT_CRL_SCOPE is not among them and has its own branch in verifyCallback.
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

// The time in the parameters counts only when its flag is set, which X509_VERIFY_PARAM_set_time
// does. Otherwise the current time is used.
int64_t contextTime(X509_STORE_CTX* ctx) {
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    if (param && (X509_VERIFY_PARAM_get_flags(const_cast<X509_VERIFY_PARAM*>(param)) & X509_V_FLAG_USE_CHECK_TIME))
        return static_cast<int64_t>(X509_VERIFY_PARAM_get_time(param));
    return nowSeconds();
}

bool hasOcspNoCheck(const X509* cert) { return X509_get_ext_by_NID(cert, NID_id_pkix_OCSP_noCheck, -1) >= 0; }

// Looks for the certificate's status in the OCSP cache under each issuer candidate of the chain.
// Returns true when a candidate says GOOD; a REVOKED answer at depth 0 is recorded at once.
bool ocspFallback(X509_STORE_CTX* ctx, X509* cert, int depth, int64_t t, bool& revoked) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        X509* candidate = sk_X509_value(chain, i);
        // Several certificates of the chain may carry the issuer's name, for example with
        // different keys, so each match is asked about separately.
        if (!x509NamesEqual(X509_get_subject_name(candidate), X509_get_issuer_name(cert))) continue;
        OcspCertIdHolder id(cert, candidate);
        int status = lookupOcspStatus(id, t, nullptr);
        // A GOOD answer ends the search, while a REVOKED one lets it go on to the next candidate.
        // The function can therefore return true with `revoked` already set.
        if (status == kOcspGood) return true;
        if (status == kOcspRevoked) {
            // Changes the context's error, which is why verifyCallback reads it again after this
            // call.
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REVOKED);
            revoked = true;
            // An unusable CRL that does not list the certificate must not hide this answer.
            if (depth == 0) validationStatusFlags() |= kFlagRevoked;
        }
    }
    return false;
}

// Depth 0 is the checked certificate, so its issuer stands at index 1. At the top of the chain a
// self-issued certificate is its own issuer; any other has none there and gives null.
X509* pathIssuer(X509_STORE_CTX* ctx, X509* cert, int depth) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    if (chain && depth + 1 < sk_X509_num(chain)) return sk_X509_value(chain, depth + 1);
    return isSelfIssued(cert) ? cert : nullptr;
}

// Whether the context's current CRL is signed by the issuer of `cert` on the built path (the certificate
// itself at the top): a CRL that is not says nothing about the certificate.
bool currentCrlFromPathIssuer(X509_STORE_CTX* ctx, X509* cert, int depth) {
    X509_CRL* crl = X509_STORE_CTX_get0_current_crl(ctx);
    return crl && crlIssuedBy(crl, pathIssuer(ctx, cert, depth));
}

// A CRL of the path issuer that lists `cert` (the current one, else one of the store's), or null. OpenSSL
// reports a revocation without naming the CRL: the revocation stands only when the issuer signed such a CRL.
X509CrlHolder listingCrlOfPathIssuer(X509_STORE_CTX* ctx, X509* cert, int depth) {
    X509* issuer = pathIssuer(ctx, cert, depth);
    X509_REVOKED* entry = nullptr;
    X509_CRL* current = X509_STORE_CTX_get0_current_crl(ctx);
    // Only the result 1 counts as listed: OpenSSL returns 2 for an entry that takes a certificate
    // off the CRL again. The extra reference lets the holder own a CRL that the context still
    // uses.
    if (current && crlIssuedBy(current, issuer) && X509_CRL_get0_by_cert(current, &entry, cert) == 1 &&
        X509_CRL_up_ref(current))
        return X509CrlHolder(current);
    X509CrlHolder found;
    STACK_OF(X509_CRL)* crls = X509_STORE_CTX_get1_crls(ctx, X509_get_issuer_name(cert));
    for (int i = 0; !found && crls && i < sk_X509_CRL_num(crls); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(crls, i);
        if (crlIssuedBy(crl, issuer) && X509_CRL_get0_by_cert(crl, &entry, cert) == 1 && X509_CRL_up_ref(crl))
            found.reset(crl);
    }
    // X509_STORE_CTX_get1_crls hands over a new stack with a reference on each CRL, so both are
    // released here. The CRL in `found` survives through its own reference.
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    ERR_clear_error();
    return found;
}

bool revokedAtTimeBy(X509_CRL* crl, X509* cert, int64_t t, bool& dateUnreadable) {
    dateUnreadable = false;
    // Without a CRL or a usable time the revocation cannot be placed in time, so it stands.
    if (!crl || t <= 0) return true;
    X509_REVOKED* entry = nullptr;
    if (X509_CRL_get0_by_cert(crl, &entry, cert) != 1 || !entry) return false;
    int error = 0;
    int cmp = compareAsn1TimeWith(X509_REVOKED_get0_revocationDate(entry), error, t);
    if (error) {
        dateUnreadable = true;
        return true;
    }
    // A revocation counts from its own second on: with a revocation date of 1000, t = 1000 is
    // revoked and t = 999 is not.
    return cmp <= 0;
}

// Checks that a certificate above depth 0 is a CA and allows the CAs below it. At depth 2 one CA
// lies between it and the checked certificate, so a path length of 0 is broken and 1 is enough; -1
// means no limit.
bool pathConstraintBroken(X509* cert, int depth) {
    if (depth <= 0) return false;
    if (!(X509_get_extension_flags(cert) & EXFLAG_CA)) return true;
    long pathLength = X509_get_pathlen(cert);
    return pathLength != -1 && pathLength < depth - 1;
}

}  // namespace

// Returns the Base64 body of each block without markers and white space. A block without an end
// marker ends the search, and the texts before it are kept.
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
    // These pointers lead into the strings of `owned`. They stay valid because both vectors are
    // static, constant and built in this order.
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
            // A text that does not decode to a certificate is left out, and the others are still
            // used. d2i_X509 moves the pointer it is given, hence the separate `p`.
            if (X509* cert = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size())))
                list.push_back(cert);
        }
        ERR_clear_error();
        return list;
    }();
    return certificates;
}

// Both stacks are duplicated, so certificates added later do not show up in the caller's stacks.
// sk_X509_dup copies pointers without taking references: the caller's certificates have to outlive
// the validator.
CertValidator::CertValidator(int64_t signingTime, STACK_OF(X509) * untrusted, STACK_OF(X509) * trusted)
    : signingTime_(signingTime),
      untrusted_(untrusted ? sk_X509_dup(untrusted) : sk_X509_new_null()),
      trusted_(trusted ? sk_X509_dup(trusted) : sk_X509_new_null()),
      store_(X509_STORE_new()),
      param_(X509_VERIFY_PARAM_new()),
      ctx_(X509_STORE_CTX_new()) {
    for (X509* extra : extraTrustedCertificates()) sk_X509_push(trusted_.get(), extra);
    if (!store_ || !param_ || !ctx_ || !untrusted_ || !trusted_) return;
    // The context takes over the callback and the parameters from the store during
    // X509_STORE_CTX_init, so both are set before that call.
    X509_STORE_set_verify_cb(store_.get(), verifyCallback);
    // CRL_CHECK alone covers just the checked certificate, and CRL_CHECK_ALL extends it to the
    // whole chain. PARTIAL_CHAIN lets a trusted certificate end the chain even if it is not
    // self-signed.
    X509_VERIFY_PARAM_set_flags(param_.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL | X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_time(param_.get(), static_cast<time_t>(verificationTime()));
    X509_STORE_set1_param(store_.get(), param_.get());
    // The certificate is still null here; validate supplies it. If this fails `ready_` stays unset
    // and validate reports a stopped verification.
    ready_ = X509_STORE_CTX_init(ctx_.get(), store_.get(), nullptr, untrusted_.get()) == 1;
    // Has to follow the init, which resets how the context finds issuers.
    X509_STORE_CTX_set0_trusted_stack(ctx_.get(), trusted_.get());
    for (int i = 0; i < sk_X509_num(trusted_.get()); ++i) X509_STORE_add_cert(store_.get(), sk_X509_value(trusted_.get(), i));
    ERR_clear_error();
}

CertValidator::~CertValidator() {
    // The context refers to the stacks and the store: it goes first.
    ctx_.reset();
}

// A signing time of -1 stands for the current moment, read anew at each call.
int64_t CertValidator::verificationTime() const { return signingTime_ == -1 ? nowSeconds() : signingTime_; }

// The store takes its own reference, so the caller keeps and releases its CRL as before. False for
// a null CRL, a missing store or a failed insertion.
bool CertValidator::addCrl(X509_CRL* crl) { return crl && store_ && X509_STORE_add_crl(store_.get(), crl) == 1; }

// Findings are added to `result` by OR, so bits already in it remain. The return value is 0 on
// each way out and says nothing about validity.
int CertValidator::validate(X509* cert, unsigned& result) {
    int64_t t = verificationTime();
    if (isSelfIssued(cert)) {
        // No revocation check runs on this way, so the revocation is reported as unknown from the
        // start.
        result |= kFlagSelfIssued | kFlagRevocationUnknown;
        // A name alone proves nothing: the trusted set must hold this certificate or its key.
        bool anchored = false;
        // The key comparison accepts a root reissued under the same name and key, whose bytes
        // differ from the trusted copy.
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
        // Comes after the build, which finds the paths whose certificates need revocation data.
        chain.retrieve_revocation_data(nullptr, signingTime_);
        // The store's own references keep the CRLs alive when `chain` ends with this block.
        for (int i = 0; chain.crls && i < sk_X509_CRL_num(chain.crls.get()); ++i) addCrl(sk_X509_CRL_value(chain.crls.get(), i));
    }
    uint32_t& flags = validationStatusFlags();
    // Cleared so that the findings of an earlier validation do not leak into this one.
    flags = 0;
    if (ready_) {
        X509_STORE_CTX_set_cert(ctx_.get(), cert);
        // Set again for each validation: with a signing time of -1 the moment stored by the
        // constructor has passed.
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx_.get()), static_cast<time_t>(t));
    }
    // The flags carry the findings. A run that stopped, or never started, checked neither the signature
    // nor the revocation of what it did not reach: the path counts as unproven.
    if (platform::crypt::verifyAndRecord(ready_ ? ctx_.get() : nullptr, verifyCallback) ==
        platform::crypt::VerifyEnd::kStopped) {
        NBC_LOG(kLogTrace, "Certificate validation failed. Reason: %s.\n", "the verification stopped");
        flags |= kFlagOtherError | kFlagPathIncomplete;
    }
    // On an incomplete path OpenSSL may not have reached the time checks, so the certificate's
    // dates are checked directly. Without a path there is no trust either, and the revocation is
    // unknown unless one was already found.
    if (flags & kFlagPathIncomplete) {
        unsigned timeBits = 0;
        checkCertificateTimes(cert, t, timeBits);
        flags |= timeBits | kFlagUntrusted;
        if (!(flags & kFlagRevoked)) flags |= kFlagRevocationUnknown;
    }
    result |= flags;
    return 0;
}

// Both limits belong to the validity period: a notAfter or notBefore equal to `t` compares as 0
// and sets no bit. The two dates are judged separately, so one certificate can get a bit for each.
void checkCertificateTimes(const X509* cert, int64_t t, unsigned& bits) {
    int error = 0;
    int after = compareAsn1TimeWith(X509_get0_notAfter(cert), error, t);
    if (error) bits |= kFlagNotAfterUnreadable;
    else if (after < 0) bits |= kFlagExpired;
    int before = compareAsn1TimeWith(X509_get0_notBefore(cert), error, t);
    if (error) bits |= kFlagNotBeforeUnreadable;
    else if (before > 0) bits |= kFlagNotYetValid;
}

// Answers true when the context has no current CRL, so a caller that needs proof also has to check
// that one exists, as verifyCallback does.
bool isRevokedAtTime(X509_STORE_CTX* ctx, X509* cert, int64_t t, bool& dateUnreadable) {
    return revokedAtTimeBy(X509_STORE_CTX_get0_current_crl(ctx), cert, t, dateUnreadable);
}

// Translates an error on the checked certificate itself into status bits; 0 means the error adds
// no finding. Errors higher up the chain are sorted in verifyCallback.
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
            // The reported revocation is confirmed before it counts: a CRL signed by the issuer on
            // the path has to list the certificate.
            X509CrlHolder listing = listingCrlOfPathIssuer(ctx, cert, 0);
            if (!listing) {
                // No CRL of the issuer lists it: only the responder may still tell.
                bool ocspRevoked = false;
                if (ocspFallback(ctx, cert, 0, t, ocspRevoked)) return 0;
                return ocspRevoked ? kFlagRevoked : kFlagRevocationUnknown;
            }
            bool unreadable = false;
            // A certificate revoked only after `t` was still good at that time, so nothing is
            // recorded. An unreadable date leaves the question open and gives "unknown".
            if (!revokedAtTimeBy(listing.get(), cert, t, unreadable)) return 0;
            return unreadable ? kFlagRevocationUnknown : kFlagRevoked;
        }
        case X509_V_ERR_INVALID_PURPOSE: return 0;
        case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE: return 0;
        default:
            // Problems with revocation data leave the status unknown. Other errors without a case
            // above become kFlagOtherError, with their number in the log.
            if (isCrlError(error)) return kFlagRevocationUnknown;
            if (error != 0) {
                std::string number = std::to_string(error);
                NBC_LOG(kLogTrace, "Certificate validation failed. Reason: %s.\n", number.c_str());
                return kFlagOtherError;
            }
            return 0;
    }
}

// OpenSSL calls this for failures (`ok` 0) and for successful steps. Every return is 1 with the
// error reset, so the verification goes on and its own result proves nothing: the flags do.
int verifyCallback(int ok, X509_STORE_CTX* ctx) {
    int error = X509_STORE_CTX_get_error(ctx);
    int depth = X509_STORE_CTX_get_error_depth(ctx);
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    int64_t t = contextTime(ctx);
    uint32_t& flags = validationStatusFlags();
    if (!ok && !cert) {
        // A failure OpenSSL cannot pin on a certificate still fails the validation.
        NBC_LOG(kLogTrace, "Certificate Validation: Certificate: %s; Depth = %d; Code = %d. %s\n", "", depth, error,
                X509_verify_cert_error_string(error));
        flags |= kFlagOtherError;
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    if (!ok && cert) {
        bool accepted = false;
        bool ocspRevoked = false;   // the responder's word, not a CRL's
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
        // Expected for a past signing time, when the CRL was issued later. It is accepted, but its
        // entry still counts if dated early enough: with t = 1000 and a CRL from 2000, an entry of
        // 900 sets kFlagRevoked and one of 1500 does not.
        if (error == X509_V_ERR_CRL_NOT_YET_VALID) {
            bool unreadable = false;
            if (isRevokedAtTime(ctx, cert, t, unreadable) && !unreadable && X509_STORE_CTX_get0_current_crl(ctx) &&
                currentCrlFromPathIssuer(ctx, cert, depth)) {
                X509_REVOKED* entry = nullptr;
                if (X509_CRL_get0_by_cert(X509_STORE_CTX_get0_current_crl(ctx), &entry, cert) == 1) flags |= kFlagRevoked;
            }
            accepted = true;
        } else if ((chain && sk_X509_num(chain) == depth + 1 &&
                    (error == X509_V_ERR_UNABLE_TO_GET_CRL || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT)) ||
                   (error == X509_V_ERR_UNABLE_TO_GET_CRL && isSelfIssued(cert))) {
            // The top of the chain has no issuer above it to supply a CRL: in a chain of three
            // that is depth 2. A self-issued certificate is excused in the same way.
            accepted = true;
        } else if (isCrlError(error) && (isSelfIssued(cert) || hasOcspNoCheck(cert))) {
            // A certificate with the OCSP no-check extension asks not to be checked for
            // revocation, so missing or bad CRL data is no finding against it.
            accepted = true;
        } else if (isCrlError(error) && ocspFallback(ctx, cert, depth, t, ocspRevoked)) {
            accepted = true;
        } else if (X509_STORE_CTX_get_error(ctx) == X509_V_ERR_DIFFERENT_CRL_SCOPE && isSelfIssued(cert)) {
            accepted = true;
        }
        if (!accepted) {
            error = X509_STORE_CTX_get_error(ctx);   // the OCSP fallback may have changed it
            std::string subject = x509NameToText(X509_get_subject_name(cert));
            NBC_LOG(kLogTrace, "Certificate Validation: Certificate: %s; Depth = %d; Code = %d. %s\n", subject.c_str(),
                    depth, error, X509_verify_cert_error_string(error));
            // The order of these branches matters. A responder's revocation of the checked
            // certificate comes first; next, a revocation higher up that no CRL of the issuer
            // confirms is merely unknown. Other failures above depth 0 make the path incomplete,
            // or untrusted for a self-signed certificate in the chain. A confirmed revocation at
            // depth 1 thus sets kFlagPathIncomplete, to which validate adds kFlagUntrusted.
            if (ocspRevoked && depth == 0)
                flags |= kFlagRevoked;
            else if (depth > 0 && error == X509_V_ERR_CERT_REVOKED && !ocspRevoked &&
                     !listingCrlOfPathIssuer(ctx, cert, depth))
                flags |= kFlagRevocationUnknown;
            else if (depth > 0)
                flags |= error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ? kFlagUntrusted : kFlagPathIncomplete;
            else
                flags |= recordDepthZeroError(ctx, error, cert, t);
            // Reset so that this failure, already recorded, is not taken for the error of a later
            // step.
            X509_STORE_CTX_set_error(ctx, X509_V_OK);
            return 1;
        }
    }
    // Reached for successful steps and for accepted failures, so an excused CRL error does not
    // skip the check of CA flag and path length.
    if (cert && pathConstraintBroken(cert, depth)) flags |= kFlagPathIncomplete;
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

}  // namespace Nbc
