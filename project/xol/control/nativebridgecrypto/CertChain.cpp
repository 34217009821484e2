/*
 * Searches depth first for the paths that lead from an end certificate to the trusted set. build()
 * starts with one empty chain, buildPaths() extends it and copies it where several issuers fit,
 * and the chains whose top matches a trusted certificate are then noted by index. Where neither
 * set offers an issuer, download_intermediate_cert() tries the certificate's CA-issuers URLs,
 * first in the disk cache and then over the network. Chains hold borrowed pointers without the end
 * certificate, so the end certificate and both sets must outlive them.
 */
#include "project/xol/control/nativebridgecrypto/CertChain.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <utility>

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/HttpCommand.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "project/xol/control/nativebridgecrypto/X509Names.h"

namespace Nbc {
namespace {

// More paths than this come only from a set crafted to branch at every level.
constexpr size_t kMaxPaths = 64;

// The end certificate is compared separately because the chains do not contain it. X509_cmp
// compares content, so a second copy of the same certificate is recognised too.
bool onPath(const STACK_OF(X509) * chain, const X509* end, const X509* candidate) {
    if (X509_cmp(end, candidate) == 0) return true;
    for (int i = 0; i < sk_X509_num(chain); ++i)
        if (X509_cmp(sk_X509_value(chain, i), candidate) == 0) return true;
    return false;
}

// The trusted set holds this very certificate, or one with its name and key (a re-issued anchor).
bool matchesTrusted(STACK_OF(X509) * trusted, X509* top) {
    // A re-issued anchor differs in its bytes, so X509_cmp fails for it and the equal key decides.
    // EVP_PKEY_eq can also return negative values, hence the test for exactly 1.
    for (X509* anchor : findCertificatesBySubject(trusted, X509_get_subject_name(top)))
        if (X509_cmp(anchor, top) == 0 || EVP_PKEY_eq(X509_get0_pubkey(anchor), X509_get0_pubkey(top)) == 1) return true;
    ERR_clear_error();
    return false;
}

// Whether `issuer` really issued `cert`: names and key identifiers agree and the signature verifies.
bool reallyIssued(X509* issuer, X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // The key is null when the certificate's public key cannot be decoded. X509_verify returns 0
    // for a wrong signature and a negative value on error, so only 1 counts.
    bool ok = X509_check_issued(issuer, cert) == X509_V_OK && key && X509_verify(cert, key) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace

// Leaves endCert and the download counter alone; build() sets both right after calling this.
void CertChain::clear() {
    chains.clear();
    completeChains.clear();
    crls.reset();
    ocsps.clear();
    retrieved = false;
}

// completeChains holds positions in chains, so chains must not be reordered or shortened after
// build() without recomputing it.
bool CertChain::isComplete(size_t index) const {
    for (int32_t i : completeChains)
        if (static_cast<size_t>(i) == index) return true;
    return false;
}

// A result of 0 says only that the search ran; whether a trusted certificate was reached shows in
// completeChains. An end certificate that names itself as issuer leaves chain 0 empty, and empty
// chains are never listed as complete.
int CertChain::build(X509* end, STACK_OF(X509) * trusted, STACK_OF(X509) * untrusted) {
    NBC_LOG(kLogTrace, "Building signer certificate cert chain.");
    clear();
    endCert = end;
    downloadsLeft_ = kMaxIssuerDownloads;
    chains.emplace_back(sk_X509_new_null());
    int result = end ? buildPaths(end, trusted, untrusted, 0) : 7;
    for (size_t i = 0; i < chains.size(); ++i) {
        STACK_OF(X509)* chain = chains[i].get();
        int n = sk_X509_num(chain);
        if (n <= 0) continue;
        X509* top = sk_X509_value(chain, n - 1);
        if (matchesTrusted(trusted, top)) completeChains.push_back(static_cast<int32_t>(i));
    }
    NBC_LOG(kLogTrace, "Signer certificate cert chain build.");
    return result;
}

// Adds the issuers of cert to the path at chainIndex. Alternatives get their copies first and the
// current chain grows last, or the copies would contain a sibling. With chain 0 = [X] and
// untrusted issuers A and B, chain 1 becomes [X, B] and is searched to its end, then chain 0
// becomes [X, A] and goes on.
int CertChain::buildPaths(X509* cert, STACK_OF(X509) * trusted, STACK_OF(X509) * untrusted, size_t chainIndex) {
    if (!cert || chainIndex >= chains.size()) return 7;
    // Issuer and subject are the same name, so this is the top of a hierarchy and there is nothing
    // above to look for.
    if (x509NamesEqual(X509_get_issuer_name(cert), X509_get_subject_name(cert))) return 0;
    // A path never takes a certificate twice and stops at a depth no real hierarchy reaches: certificates
    // that issue each other in a loop end their path there.
    if (static_cast<size_t>(sk_X509_num(chains[chainIndex].get())) >= kMaxPathDepth) return 0;
    const X509_NAME* issuerName = X509_get_issuer_name(cert);
    std::vector<X509*> u, t;
    for (X509* c : findCertificatesBySubject(untrusted, issuerName))
        if (!onPath(chains[chainIndex].get(), endCert, c)) u.push_back(c);
    for (X509* c : findCertificatesBySubject(trusted, issuerName))
        if (!onPath(chains[chainIndex].get(), endCert, c)) t.push_back(c);
    if (u.empty() && t.empty() && downloadsLeft_ > 0) {
        // Each fetched issuer may name another: the downloads of one build are bounded.
        --downloadsLeft_;
        std::vector<X509*> fetched;
        download_intermediate_cert(cert, fetched, untrusted);
        for (X509* c : fetched)
            if (!onPath(chains[chainIndex].get(), endCert, c)) u.push_back(c);
    }

    // Pushing to chains may move its elements, so paths are addressed by index throughout the
    // recursion and not by a kept reference. Once kMaxPaths is reached further alternatives are
    // dropped, while the paths already open still grow.
    auto openPath = [&](X509* candidate, bool searchOn) {
        if (chains.size() >= kMaxPaths) return;
        X509ShallowStackHolder copy(sk_X509_dup(chains[chainIndex].get()));
        if (!copy || !sk_X509_push(copy.get(), candidate)) return;
        chains.push_back(std::move(copy));
        size_t index = chains.size() - 1;
        if (searchOn) buildPaths(candidate, trusted, untrusted, index);
    };
    X509* continueWith = nullptr;
    for (size_t i = 0; i < u.size(); ++i) {
        // The first untrusted issuer extends the current chain only when no trusted one exists;
        // otherwise it gets a copy like the others, as the current chain is needed for t[0].
        if (i == 0 && t.empty()) continueWith = u[0];
        else openPath(u[i], true);
    }
    if (!t.empty()) {
        // A path ends at a trusted issuer, so these copies are not searched further. With t = {R,
        // S}, S gets a new chain and R closes the current one.
        for (size_t i = 1; i < t.size(); ++i) openPath(t[i], false);
        sk_X509_push(chains[chainIndex].get(), t[0]);
    } else if (continueWith) {
        sk_X509_push(chains[chainIndex].get(), continueWith);
        buildPaths(continueWith, trusted, untrusted, chainIndex);
    }
    return 0;
}

// Pushes borrowed pointers without taking references, so target must be freed without freeing its
// certificates. Chains copied from one another share their lower part, which is why each
// certificate is compared with those already held.
void CertChain::collectCertificates(STACK_OF(X509) * target, Selection selection) const {
    auto add = [target](X509* cert) {
        for (int i = 0; i < sk_X509_num(target); ++i) {
            X509* held = sk_X509_value(target, i);
            if (x509NamesEqual(X509_get_issuer_name(held), X509_get_issuer_name(cert)) &&
                ASN1_INTEGER_cmp(X509_get0_serialNumber(held), X509_get0_serialNumber(cert)) == 0)
                return;
        }
        sk_X509_push(target, cert);
    };
    for (size_t c = 0; c < chains.size(); ++c) {
        STACK_OF(X509)* chain = chains[c].get();
        int n = sk_X509_num(chain);
        if (n <= 0) continue;
        if (selection == kTops) {
            add(sk_X509_value(chain, n - 1));
            continue;
        }
        // The top of a complete chain is the trusted end and is left out; the top of an incomplete
        // chain is just another intermediate. A complete [A, R] yields A, an incomplete [A, B]
        // yields both.
        for (int i = 0; i < n; ++i)
            if (!(i == n - 1 && isComplete(c))) add(sk_X509_value(chain, i));
    }
}

namespace {

std::vector<std::string> readAiaUrls(const X509* cert, int method) {
    std::vector<std::string> urls;
    // Null when the extension is absent or cannot be decoded; the loop is then skipped, and the
    // free function accepts null.
    auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
    for (int i = 0; aia && i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
        ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
        // The location is a union: its URI member may be read only after the type has been found
        // to be GEN_URI.
        if (OBJ_obj2nid(ad->method) != method || ad->location->type != GEN_URI) continue;
        const ASN1_IA5STRING* s = ad->location->d.uniformResourceIdentifier;
        std::string uri(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length));
        // The ASN.1 string carries its own length and may contain a zero byte, at which C string
        // functions would cut the URL short; such an entry is dropped.
        if (uri.find('\0') == std::string::npos) urls.push_back(std::move(uri));
    }
    AUTHORITY_INFO_ACCESS_free(aia);
    return urls;
}

// What a certificate's bytes say never changes: the URIs read for the last few certificates are kept by
// their DER (a validation and the chain handed out with its token read the same certificates). Bounded:
// emptied when full.
constexpr size_t kAiaUrlsKept = 64;

// The key pairs the DER with the access method, since one certificate can list both OCSP and
// CA-issuers URLs. The mutex guards every use of the map.
struct KeptAiaUrls {
    std::mutex mutex;
    std::map<std::pair<Bytes, int>, std::vector<std::string>> byCertificate;
};

KeptAiaUrls& keptAiaUrls() {
    // Never destroyed: certificates may still be checked while the process exits.
    static auto* kept = new KeptAiaUrls;
    return *kept;
}

}  // namespace

void getAiaUrls(const X509* cert, int method, std::vector<std::string>& out) {
    if (!cert || (method != NID_ad_OCSP && method != NID_ad_ca_issuers)) return;
    unsigned char* raw = nullptr;
    // With raw null, i2d_X509 allocates the buffer, which is freed below once the key holds a
    // copy. If encoding fails, the map is bypassed and the extension is read directly.
    const int n = i2d_X509(cert, &raw);
    std::pair<Bytes, int> key;
    if (n > 0) key = {Bytes(raw, raw + n), method};
    OPENSSL_free(raw);
    KeptAiaUrls& kept = keptAiaUrls();
    std::vector<std::string> urls;
    bool found = false;
    if (n > 0) {
        std::lock_guard lock(kept.mutex);
        auto it = kept.byCertificate.find(key);
        if (it != kept.byCertificate.end()) {
            // Copied while the lock is held, because another thread may empty the map as soon as
            // it is released.
            urls = it->second;
            found = true;
        }
    }
    if (!found) {
        // Parsed outside the lock. Two threads may both do this for one certificate; emplace then
        // keeps the first entry, which is equal to the second.
        urls = readAiaUrls(cert, method);
        if (n > 0) {
            std::lock_guard lock(kept.mutex);
            if (kept.byCertificate.size() >= kAiaUrlsKept) kept.byCertificate.clear();
            kept.byCertificate.emplace(std::move(key), urls);
        }
    }
    for (std::string& url : urls) out.push_back(std::move(url));
    ERR_clear_error();
}

void download_intermediate_cert(X509* cert, std::vector<X509*>& candidates, STACK_OF(X509) * untrusted) {
    NBC_LOG(kLogTrace, "download_intermediate_cert -->\n");
    std::vector<std::string> urls;
    getAiaUrls(cert, NID_ad_ca_issuers, urls);
    capUris(urls);
    // Takes over the parsed certificate: on success untrusted owns it and candidates only borrows
    // the pointer, on failure it is freed here. A false result sends the caller on to another
    // source.
    auto adopt = [&](const Bytes& bytes) {
        X509* found = nullptr;
        if (bytes.empty() || parseCertificate(bytes, &found) != 0) return false;
        // Whatever the URL served, only the certificate's real issuer joins the path.
        if (!reallyIssued(found, cert) || !sk_X509_push(untrusted, found)) {
            X509_free(found);
            return false;
        }
        candidates.push_back(found);
        return true;
    };
    if (urls.empty()) {
        NBC_LOG(kLogTrace, "download_intermediate_cert <--\n");
        return;
    }
    for (const std::string& url : urls) {
        std::string path = cacheFilePath(url, ".cert");
        if (path.empty()) continue;
        NBC_LOG(kLogTrace, "Trying to load certificate file '%s' from the local cache...\n", path.c_str());
        Bytes cached;
        int64_t age = cacheFileAge(path);
        // A negative age counts as no file. Files are used up to 43200 seconds, or 12 hours, after
        // which the next URL's file is tried.
        if (age < 0 || age > kCertCacheSeconds || !readCacheFile(path, cached)) {
            NBC_LOG(kLogTrace, "Certificate file '%s' is not present in the local cache.\n", path.c_str());
            continue;
        }
        NBC_LOG(kLogTrace, "Certificate file '%s' found in the local cache.\n", path.c_str());
        if (adopt(cached)) return;
        break;   // garbage or another issuer in the cache: fetch afresh
    }
    for (const std::string& url : urls) {
        NBC_LOG(kLogTrace, "Downloading intermediate certificate from CA... Url = %s.\n", url.c_str());
        HTTPCommand http;
        std::string body;
        if (http.getCert(url, body) != 0) {
            NBC_LOG(kLogTrace, "Failed to download certificate from CA. Url = %s. Curl error = %d.\n", url.c_str(), -1);
            continue;
        }
        NBC_LOG(kLogTrace, "Intermediate certificate downloaded from CA. Url = %s.\n", url.c_str());
        Bytes bytes(body.begin(), body.end());
        // A body that parses but did not issue cert fails here too, so it is neither used nor
        // cached, and the next URL gets its turn.
        if (!adopt(bytes)) {
            // Only a body that parses is worth keeping for other validations and processes.
            NBC_LOG(kLogError, "Errors parsing downloaded certificate.\n");
            continue;
        }
        std::string path = cacheFilePath(url, ".cert");
        NBC_LOG(kLogTrace, "Writing certificate file '%s' to the local cache...\n", path.c_str());
        // The certificate has already been adopted, so a failed write does not change the outcome;
        // a later search simply finds no cached file for this URL.
        if (writeCacheFile(path, bytes, nowSeconds() + kCertCacheSeconds))
            NBC_LOG(kLogTrace, "Certificate file '%s' saved to the local cache...\n", path.c_str());
        break;
    }
    NBC_LOG(kLogTrace, "download_intermediate_cert <--\n");
}

}  // namespace Nbc
