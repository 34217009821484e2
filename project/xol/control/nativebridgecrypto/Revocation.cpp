/*
 * Gathers revocation evidence, as OCSP responses or CRLs, for the certificates of the built
 * chains. CertChain::retrieve_revocation_data walks each chain from the top down to the end
 * certificate and calls RevocationPolicy::retrieve for each step, which tries its sources in a set
 * order and stops at the first that answers. CRLs that are found also go to the shared validator
 * while the walk goes on. getRevocationData encodes what was collected and starts the walk itself
 * if none has been made. A certificate without evidence does not stop the walk or change its
 * return value.
 */
#include <openssl/err.h>

#include <optional>

#include "platform/crypt/CrlScope.h"
#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/CertChain.h"
#include "project/xol/control/nativebridgecrypto/CertValidator.h"
#include "project/xol/control/nativebridgecrypto/CrlDownload.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/OcspClient.h"
#include "project/xol/control/nativebridgecrypto/X509Names.h"

namespace Nbc {
namespace {

// Gives the caller a reference of its own, so the supplied stack or the cache can drop theirs
// independently. Null in, or a failed increment, gives null.
X509CrlHolder newReference(X509_CRL* crl) {
    if (!crl || !X509_CRL_up_ref(crl)) return X509CrlHolder();
    return X509CrlHolder(crl);
}

// The pointers are borrowed from the stack and take no references. A null stack gives an empty
// list.
std::vector<X509_CRL*> crlsOf(STACK_OF(X509_CRL) * stack) {
    std::vector<X509_CRL*> out;
    for (int i = 0; stack && i < sk_X509_CRL_num(stack); ++i) out.push_back(sk_X509_CRL_value(stack, i));
    return out;
}

}  // namespace

// Each digit names a source to try, in turn: "1324" gives {1, 3, 2, 4, 0}. Characters outside 0 to
// 4 become 0, which retrieve passes over, as it does the unused last place.
RevocationPolicy::RevocationPolicy() : order{0, 0, 0, 0, 0}, signingTime(nowSeconds()) {
    const char* text = "1324";
    for (int i = 0; i < 5 && text[i]; ++i) order[i] = text[i] >= '0' && text[i] <= '4' ? text[i] - '0' : 0;
}

// Judges by times alone; issuer and signature are the callers' business. For a CRL issued at 1000
// with its next update at 2000, a signing time of 1500 passes and 2001 fails. A signing time of
// 900 passes only when checkIssuedBeforeSigning is false.
bool can_crl_validate_cert(int64_t signingTime, bool checkIssuedBeforeSigning, X509_CRL* crl, X509* cert) {
    NBC_LOG(kLogTrace, "can_crl_validate_cert -->\n");
    if (!crl) {
        NBC_LOG(kLogTrace, "Input parameter [crl] cannot be NULL.\n");
        NBC_LOG(kLogTrace, "can_crl_validate_cert : false <--\n");
        return false;
    }
    bool ok = cert != nullptr;
    int error = 0;
    if (ok) {
        const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
        // A CRL without nextUpdate is refused, because nothing then bounds its life.
        ok = next && compareAsn1TimeWith(next, error, signingTime) >= 0 && error == 0;
        if (!ok) NBC_LOG(kLogTrace, "The CRL has expired or its Next Update value is corrupted.\n");
    }
    if (ok) {
        // An issuer may drop expired certificates from its later lists, so a CRL issued after this
        // certificate ended could be silent about a revocation.
        ok = compareAsn1Times(X509_CRL_get0_lastUpdate(crl), X509_get0_notAfter(cert), error) <= 0 && error == 0;
        if (!ok)
            NBC_LOG(kLogTrace,
                    "The CRL has been issued after the cert expiration or its Last Update value is corrupted.\n");
    }
    if (ok && checkIssuedBeforeSigning) {
        ok = compareAsn1TimeWith(X509_CRL_get0_lastUpdate(crl), error, signingTime) <= 0 && error == 0;
        if (!ok)
            NBC_LOG(kLogTrace, "The CRL has been issued after the signing or its Last Update value is corrupted.\n");
    }
    NBC_LOG(kLogTrace, "can_crl_validate_cert : %s <--\n", ok ? "true" : "false");
    return ok;
}

// Returns the first match in list order, not the newest, as a borrowed pointer. Names are compared
// but the signature is not, so callers must settle that separately.
X509_CRL* findMatchingCrl(const std::vector<X509_CRL*>& crls, X509* cert, int64_t signingTime, bool check) {
    if (!cert) return nullptr;
    for (X509_CRL* crl : crls)
        if (x509NamesEqual(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) &&
            can_crl_validate_cert(signingTime, check, crl, cert))
            return crl;
    return nullptr;
}

// Looks first at the supplied CRLs, then in the memory cache, then on disk. The result is a
// reference the caller owns, or null.
X509CrlHolder findLocalCrl(X509* cert, X509* issuer, int64_t signingTime, STACK_OF(X509_CRL) * suppliedCrls) {
    // A CRL judges a certificate only when the issuer on its path signed it.
    if (!cert || !issuer) return X509CrlHolder();
    try {
        const int64_t now = nowSeconds();
        if (signingTime == -1) signingTime = now;
        // Signature and scope are settled here, because findMatchingCrl compares only names and
        // times.
        std::vector<X509_CRL*> supplied;
        for (X509_CRL* crl : crlsOf(suppliedCrls))
            if (crlIssuedBy(crl, issuer) && platform::crypt::crlAppliesTo(cert, crl, nullptr)) supplied.push_back(crl);
        // The false lets a supplied CRL be issued after the signing time. The cache search below
        // passes true and leaves such a list out.
        if (X509_CRL* crl = findMatchingCrl(supplied, cert, signingTime, false)) {
            NBC_LOG(kLogTrace, "CRL found in the signature (or in the client token).\n");
            return newReference(crl);
        }
        // Only a CRL that covers the certificate answers for it, and the newest of those.
        if (X509_CRL* crl = crlCache().newestFor(cert, issuer, [&](X509_CRL* candidate) {
                return findMatchingCrl({candidate}, cert, signingTime, true) != nullptr;
            })) {
            NBC_LOG(kLogTrace, "CRL found in in-memory cache.\n");
            return newReference(crl);
        }
        // An expired certificate reads the disk too: what the services hold answers for every certificate
        // of its list alike, so that an older list fetched for one never judges another.
        X509CrlHolder crl = downloadCrlForCert(cert, issuer, CRLDF_TRY_LOCAL_CACHE);
        if (!crl) return crl;
        if (can_crl_validate_cert(signingTime, true, crl.get(), cert)) return crl;
        // A stored CRL that fails for the signing time still serves if it is current now. Signed
        // at 1000, with a CRL from 1500 to 2500 and the clock at 2000, the test above fails
        // because 1500 is after 1000, yet the list is used.
        int e1 = 0, e2 = 0;
        if (compareAsn1TimeWith(X509_CRL_get0_lastUpdate(crl.get()), e1, now) < 0 && e1 == 0 &&
            X509_CRL_get0_nextUpdate(crl.get()) &&
            compareAsn1TimeWith(X509_CRL_get0_nextUpdate(crl.get()), e2, now) > 0 && e2 == 0) {
            NBC_LOG(kLogTrace, "The latest CRL is already downloaded. Using the latest CRL...\n");
            return crl;
        }
        NBC_LOG(kLogTrace, "The CRL found is not valid for the time of signing. Discarding this CRL...\n");
    } catch (const std::exception&) {
        // The temporary folder cannot be had: no local CRL.
    }
    return X509CrlHolder();
}

// Relies on signingTime, subjectText and validatorContext, which retrieve sets before it tries any
// source. The issue date is not held against the signing time, since a list fetched now is usually
// newer than the signature.
X509CrlHolder RevocationPolicy::downloadCrl(X509* cert, X509* issuer) {
    X509CrlHolder crl = downloadCrlForCert(cert, issuer, CRLDF_DO_DOWNLOAD);
    if (!crl || !can_crl_validate_cert(signingTime, false, crl.get(), cert)) return X509CrlHolder();
    NBC_LOG(kLogTrace, "CRL downloaded for certificate '%s'\n", subjectText.c_str());
    if (validatorContext) validatorContext->addCrl(crl.get());
    return crl;
}

// Returns true at the first source that answers, so one call adds at most one response or one CRL.
// The order of sources therefore decides which kind of evidence is collected.
bool RevocationPolicy::retrieve(X509* cert, X509* issuer, int64_t time, CertValidator* context,
                                STACK_OF(X509_CRL) * suppliedCrls, STACK_OF(X509_CRL) * crlsOut, OcspList& ocspsOut) {
    if (!cert) return false;
    validatorContext = context;
    signingTime = time;
    subjectText = x509NameToText(X509_get_subject_name(cert));
    // Points into subjectText, so that member must not change while this call runs.
    const char* subject = subjectText.c_str();
    NBC_LOG(kLogTrace, "Retrieving revocation data for the certificate '%s'...\n", subject);
    std::vector<std::string> ocspUrls;
    getAiaUrls(cert, NID_ad_OCSP, ocspUrls);
    capUris(ocspUrls);
    // The id serves only the responder steps: none without a responder URL.
    std::optional<OcspCertIdHolder> id;
    if (!ocspUrls.empty()) id.emplace(cert, issuer);
    auto pushOcsp = [&ocspsOut](OcspResponseHolder response) { ocspsOut.push_back(std::move(response)); };
    // The stack takes over the reference only when the push succeeds, and release() then keeps the
    // holder from freeing it. After a failed push the holder still frees the CRL.
    auto pushCrl = [crlsOut](X509CrlHolder crl) {
        if (sk_X509_CRL_push(crlsOut, crl.get())) crl.release();
    };
    for (int source : order) {
        switch (source) {
            case kLocalOcsp:
                NBC_LOG(kLogTrace, "Searching for OCSP response locally... Certificate '%s'.\n", subject);
                // The URL test has to come first: without URLs the optional is empty and must not
                // be dereferenced. `*id` then tests the holder itself, which is false when there
                // was no issuer to build the id from.
                if (!ocspUrls.empty() && *id) {
                    if (OcspResponseHolder response = findLocalOcsp(*id, signingTime, subjectText, context)) {
                        pushOcsp(std::move(response));
                        return true;
                    }
                }
                NBC_LOG(kLogTrace, "OCSP response was not found locally. Certificate '%s'.\n", subject);
                break;
            case kLocalCrl:
                NBC_LOG(kLogTrace, "Searching for CRL locally... Certificate '%s'.\n", subject);
                if (X509CrlHolder crl = findLocalCrl(cert, issuer, signingTime, suppliedCrls)) {
                    NBC_LOG(kLogTrace, "CRL found for certificate '%s'\n", subject);
                    // The validator must get the CRL before the next line moves the holder and
                    // leaves it null.
                    if (context) context->addCrl(crl.get());
                    pushCrl(std::move(crl));
                    return true;
                }
                NBC_LOG(kLogTrace, "CRL was not found locally. Certificate '%s'.\n", subject);
                break;
            case kOcspRequest:
                NBC_LOG(kLogTrace, "Requesting OCSP... Certificate '%s'.\n", subject);
                if (!ocspUrls.empty() && *id) {
                    if (OcspResponseHolder response = requestOcspResponse(*id, ocspUrls, context, signingTime)) {
                        NBC_LOG(kLogTrace, "OCSP response fetched from the OCSP server. Certificate '%s'\n", subject);
                        pushOcsp(std::move(response));
                        return true;
                    }
                }
                NBC_LOG(kLogTrace, "Cannot retreive OCSP response. Certificate '%s'.\n", subject);
                break;
            case kCrlDownload:
                NBC_LOG(kLogTrace, "Downloading CRL... Certificate '%s'.\n", subject);
                if (X509CrlHolder crl = downloadCrl(cert, issuer)) {
                    pushCrl(std::move(crl));
                    return true;
                }
                NBC_LOG(kLogTrace, "Cannot download CRL. Certificate '%s'.\n", subject);
                break;
            default:
                break;
        }
    }
    return false;
}

// Returns 0 whether or not evidence was found, so callers must look at the collected data. The
// early return leaves `retrieved` as it was, so on a fresh object getRevocationData would try
// again.
int CertChain::retrieve_revocation_data(STACK_OF(X509_CRL) * suppliedCrls, int64_t signingTime) {
    NBC_LOG(kLogTrace, "CertChain::retrieve_revocation_data -->\n");
    if (!endCert || chains.empty()) {
        NBC_LOG(kLogTrace, "CertChain::retrieve_revocation_data <--\n");
        return 0;
    }
    // Starts from empty results, so a second run replaces the first instead of adding to it.
    crls.reset(sk_X509_CRL_new_null());
    ocsps.clear();
    retrieved = true;
    // The time is fixed once, so that all certificates are judged at the same moment however long
    // the downloads take.
    if (signingTime == -1) signingTime = nowSeconds();
    // Only the tops of complete chains are anchors for the responder checks.
    X509ShallowStackHolder untrusted(sk_X509_new_null()), trusted(sk_X509_new_null());
    collectCertificates(untrusted.get(), kIntermediates);
    for (int32_t index : completeChains) {
        STACK_OF(X509)* chain = chains[static_cast<size_t>(index)].get();
        // The last element of a chain is its top. The stack only borrows the certificate, so the
        // chains must stay in place while the validator is in use.
        sk_X509_push(trusted.get(), sk_X509_value(chain, sk_X509_num(chain) - 1));
    }
    CertValidator validator(signingTime, untrusted.get(), trusted.get());
    for (auto& holder : chains) {
        STACK_OF(X509)* chain = holder.get();
        int n = sk_X509_num(chain);
        // Works from the top down. With three elements, k = 1 is checked under element 2, then k =
        // 0 under element 1, and the end certificate under element 0 afterwards. The top has no
        // issuer in the chain and is not looked up. CRLs found higher up are thus with the
        // validator before lower certificates need it.
        for (int k = n - 2; k >= 0; --k)
            policy.retrieve(sk_X509_value(chain, k), sk_X509_value(chain, k + 1), signingTime, &validator,
                            suppliedCrls, crls.get(), ocsps);
        policy.retrieve(endCert, n > 0 ? sk_X509_value(chain, 0) : nullptr, signingTime, &validator, suppliedCrls,
                        crls.get(), ocsps);
    }
    // The validator is local to this function, so the policy must not keep a pointer to it.
    policy.validatorContext = nullptr;
    ERR_clear_error();
    NBC_LOG(kLogTrace, "CertChain::retrieve_revocation_data <--\n");
    return 0;
}

// Fills both lists with DER copies. An item that cannot be encoded is left out, so the lists can
// be shorter than what was collected.
void CertChain::getRevocationData(std::vector<Bytes>& crlsOut, std::vector<Bytes>& ocspsOut) {
    crlsOut.clear();
    ocspsOut.clear();
    // The first use without an earlier retrieval triggers one for the present time, with no
    // supplied CRLs.
    if (!retrieved) retrieve_revocation_data(nullptr, -1);
    // `crls` can still be null here when there was no chain to walk.
    for (int i = 0; crls && i < sk_X509_CRL_num(crls.get()); ++i) {
        unsigned char* der = nullptr;
        int n = i2d_X509_CRL(sk_X509_CRL_value(crls.get(), i), &der);
        if (n > 0) crlsOut.emplace_back(der, der + n);
        OPENSSL_free(der);
    }
    for (const auto& response : ocsps) {
        unsigned char* der = nullptr;
        int n = i2d_OCSP_RESPONSE(response.get(), &der);
        if (n > 0) ocspsOut.emplace_back(der, der + n);
        OPENSSL_free(der);
    }
}

}  // namespace Nbc
