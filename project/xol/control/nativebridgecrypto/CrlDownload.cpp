/*
 * Obtains the CRL that can judge a certificate, from disk or from its distribution points, and
 * remembers it in process memory. downloadCrlForCert hands the URIs of each distribution point to
 * download_crl, which tries a URI's disk copy and then its fetch before moving to the next URI.
 * Bytes from either source go through parseCrl and must pass crlIssuedBy and crlAppliesTo before
 * they are returned, written to disk or put in CrlCache. The memory cache takes no lock of its
 * own, so its users rely on the certificate validation lock.
 */
#include "project/xol/control/nativebridgecrypto/CrlDownload.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/crypt/CrlFetch.h"
#include "platform/crypt/CrlScope.h"
#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/HttpCommand.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"

namespace Nbc {

namespace {

// An issuer is its name and its key: a re-issued CA certificate with the same key signs the same CRLs.
std::string issuerKeyOf(X509* issuer) {
    // Yields the subject name in DER, the key algorithm's OID as text, a NUL and the raw key
    // bytes. An empty string stands for no usable issuer, and the cache methods treat it as
    // matching nothing.
    if (!issuer) return std::string();
    // The key's bytes as the certificate carries them: encoding the decoded key again costs a provider
    // encoder per lookup.
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* key = nullptr;
    int keyLength = 0;
    X509_ALGOR* parameters = nullptr;
    if (!X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&algorithm), &key, &keyLength, &parameters,
                                X509_get_X509_PUBKEY(issuer)) ||
        !key || keyLength <= 0)
        return std::string();
    unsigned char* name = nullptr;
    const int nameLength = i2d_X509_NAME(X509_get_subject_name(issuer), &name);
    std::string out;
    if (nameLength > 0) {
        char oid[128];
        const int oidLength = OBJ_obj2txt(oid, sizeof oid, algorithm, 1);
        out.assign(reinterpret_cast<char*>(name), static_cast<size_t>(nameLength));
        // OBJ_obj2txt returns the full text length even when it truncated, so the count is capped
        // at the 127 characters that fit before the terminator.
        if (oidLength > 0) out.append(oid, static_cast<size_t>(std::min<int>(oidLength, sizeof oid - 1)));
        out.push_back('\0');
        out.append(reinterpret_cast<const char*>(key), static_cast<size_t>(keyLength));
    }
    OPENSSL_free(name);
    return out;
}

// Whether `a` was issued after `b` (by thisUpdate); an unreadable time is never later.
bool issuedLater(const X509_CRL* a, const X509_CRL* b) {
    const ASN1_TIME* ta = X509_CRL_get0_lastUpdate(a);
    const ASN1_TIME* tb = X509_CRL_get0_lastUpdate(b);
    // The order of these checks keeps the relation strict: two missing times, or two equal ones,
    // give false both ways round. The error value -2 of ASN1_TIME_compare gives false too.
    if (!ta) return false;
    if (!tb) return true;
    return ASN1_TIME_compare(ta, tb) > 0;
}

}  // namespace

bool crlIssuedBy(X509_CRL* crl, X509* issuer) {
    if (!crl || !issuer) return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // The name is compared first, so a foreign CRL is turned away without a public-key operation.
    // X509_CRL_verify returns a negative value on error, hence the test for exactly 1.
    bool ok = key && X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0 &&
              X509_CRL_verify(crl, key) == 1;
    // A failed verification leaves entries in the thread's OpenSSL error queue, which a later
    // reader would take for its own.
    ERR_clear_error();
    return ok;
}

// Looks for the entry with the same issuer, URI and slot, drops it unless it is later, and appends
// the new list at the end. True therefore means that the slot holds this list or a later one, not
// that this one was stored.
bool CrlCache::put(X509* issuer, const std::string& uri, X509_CRL* crl) {
    std::string key = issuerKeyOf(issuer);
    if (key.empty() || !crlIssuedBy(crl, issuer)) return false;
    std::string slot = platform::crypt::crlSlot(crl);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->issuerKey == key && it->uri == uri && it->slot == slot) {
            if (issuedLater(it->crl.get(), crl)) return true;
            // An entry with the same thisUpdate is replaced too. Erasing before the size check
            // below means that a replacement in a full cache of 32 evicts no other entry.
            entries_.erase(it);
            break;
        }
    if (!X509_CRL_up_ref(crl)) return false;
    X509CrlHolder held(crl);
    if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
    entries_.push_back(Entry{std::move(key), uri, std::move(slot), std::move(held)});
    return true;
}

X509_CRL* CrlCache::newestFor(X509* cert, X509* issuer, const std::function<bool(X509_CRL*)>& usable) const {
    if (!cert) return nullptr;
    const std::string key = issuerKeyOf(issuer);
    X509_CRL* newest = nullptr;
    for (const Entry& e : entries_) {
        // Another issuer's entry, or one not later than the best so far, is passed over before the
        // scope check and the caller's predicate run. On equal thisUpdate the entry stored earlier
        // stays chosen.
        if (key.empty() || e.issuerKey != key || (newest && !issuedLater(e.crl.get(), newest))) continue;
        if (platform::crypt::crlAppliesTo(cert, e.crl.get(), &e.uri) && usable(e.crl.get())) newest = e.crl.get();
    }
    // The pointer is sure to last only until the entry is replaced, evicted or cleared; a caller
    // that needs it longer takes its own reference.
    return newest;
}

std::vector<X509_CRL*> CrlCache::forIssuer(X509* issuer) const {
    std::vector<X509_CRL*> out;
    std::string key = issuerKeyOf(issuer);
    if (key.empty()) return out;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->issuerKey == key) out.push_back(it->crl.get());
    return out;
}

CrlCache& crlCache() {
    static CrlCache cache;
    return cache;
}

X509CrlHolder parseCrl(const unsigned char* bytes, size_t length) {
    if (!bytes || length == 0 || length > static_cast<size_t>(INT32_MAX)) return X509CrlHolder();
    const unsigned char* p = bytes;
    X509CrlHolder crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(length)));
    if (!crl) {
        BioHolder bio(BIO_new_mem_buf(bytes, static_cast<int>(length)));
        crl.reset(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    // The DER of a CRL starts with the SEQUENCE tag 0x30, whose top six bits 001100 are 12, the
    // letter M in base64. Text with another first letter cannot encode one.
    if (!crl && bytes[0] == 'M') {
        NBC_LOG(kLogTrace,
                "Error parsing CRL. The input looks like a base64-encoded DER. Trying again after base64-decode "
                "attempt.\n");
        std::string text(reinterpret_cast<const char*>(bytes), length);
        Bytes der;
        base64TextToBytes(text.c_str(), der);
        if (der.empty()) {
            NBC_LOG(kLogTrace, "Base64-decoding the input failed.\n");
        } else {
            const unsigned char* q = der.data();
            crl.reset(d2i_X509_CRL(nullptr, &q, static_cast<long>(der.size())));
        }
    }
    return crl;
}

std::vector<std::vector<std::string>> crlUriLists(const X509* cert) {
    std::vector<std::vector<std::string>> lists;
    for (auto& names : platform::crypt::crlDistributionPointUris(cert)) {
        std::vector<std::string> uris;
        for (auto& uri : names) {
            // Inserting at the front reverses the http URIs: ldap A, http B, http C becomes http
            // C, http B, ldap A. The comparison is case-sensitive, so an upper-case scheme stays
            // among the others.
            if (uri.compare(0, 7, "http://") == 0) uris.insert(uris.begin(), std::move(uri));
            else uris.push_back(std::move(uri));
        }
        lists.push_back(std::move(uris));
    }
    return lists;
}

X509CrlHolder downloadCrlForCert(const X509* cert, X509* issuer, int flags) {
    if (!cert || !issuer) return X509CrlHolder();
    // The URI cap counts across all distribution points of the certificate.
    size_t allowed = fetchLimits().urisPerCertificate;
    for (auto uris : crlUriLists(cert)) {
        if (allowed == 0) break;
        // Trimming first keeps the unsigned subtraction below from wrapping. With 4 allowed and
        // two lists of 3, the first is used whole and the second is cut to 1.
        if (uris.size() > allowed) uris.resize(allowed);
        allowed -= uris.size();
        if (X509CrlHolder crl = download_crl(uris, flags, issuer, cert)) return crl;
    }
    return X509CrlHolder();
}

namespace {

int64_t nextUpdateOf(const X509_CRL* crl) {
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    // The -1 for a missing nextUpdate counts as expired against the current time, so a list
    // without one is not served from disk.
    return next ? asn1TimeToTime(next) : -1;
}

// The cache file at `path` (read under the writer's exclusive lock) when it holds a current, later issue of
// the list `crl` is one of: an older list fetched later must neither replace it for the next reader nor
// answer in its place. A list of another scope is no measure of age.
X509CrlHolder laterCachedCrl(const std::string& path, X509_CRL* crl, X509* issuer, int64_t now) {
    size_t size = 0;
    // The caller's DirFileLock covers this read; locking the file again through another open would
    // wait on the first lock, even within this process.
    std::unique_ptr<unsigned char[]> data = readFileBytes(path.c_str(), size);
    if (!data) return X509CrlHolder();
    X509CrlHolder cached = parseCrl(data.get(), size);
    if (!cached || nextUpdateOf(cached.get()) <= now || !issuedLater(cached.get(), crl) ||
        platform::crypt::crlSlot(cached.get()) != platform::crypt::crlSlot(crl) || !crlIssuedBy(cached.get(), issuer))
        return X509CrlHolder();
    return cached;
}

bool fetchByScheme(const std::string& uri, Bytes& fetched) {
    if (startsWithNoCase(uri.c_str(), "http://") || startsWithNoCase(uri.c_str(), "https://")) {
        NBC_LOG(kLogTrace, "Downloading Crl from CA -->\n");
        HTTPCommand http;
        std::string body;
        if (http.getCRL(uri, body) != 0) {
            NBC_LOG(kLogError, "Failed to download the CRL from the server!");
            return false;
        }
        NBC_LOG(kLogTrace, "<-- Crl downloaded from CA\n");
        fetched.assign(body.begin(), body.end());
        return true;
    }
    if (startsWithNoCase(uri.c_str(), "file://")) {
        NBC_LOG(kLogTrace, "Reading Crl from file -->\n");
        if (!platform::crypt::readCrlFile(uri.substr(7), fetched)) return false;
        NBC_LOG(kLogTrace, "<-- Crl read from file\n");
        return true;
    }
    if (startsWithNoCase(uri.c_str(), "ldap://")) {
        NBC_LOG(kLogTrace, "Downloading Crl from CA -->\n");
        if (fetch_ldap_crl(uri, fetched) != 0) {
            NBC_LOG(kLogError, "Failed to download the CRL from the server!");
            return false;
        }
        NBC_LOG(kLogTrace, "<-- Crl downloaded from CA\n");
        return true;
    }
    return false;
}

}  // namespace

X509CrlHolder download_crl(const std::vector<std::string>& uris, int flags, X509* issuer, const X509* cert) {
    if (uris.empty() || !cert) return X509CrlHolder();
    const int64_t now = nowSeconds();
    NBC_LOG(kLogTrace, "Function download_crl(uri_list) --> \nflags = %s%s%s.\n",
            (flags & CRLDF_TRY_LOCAL_CACHE) ? "CRLDF_TRY_LOCAL_CACHE" : "", flags >= 3 ? " | " : "",
            (flags & CRLDF_DO_DOWNLOAD) ? "CRLDF_DO_DOWNLOAD" : "");
    X509CrlHolder crl;
    std::string source;
    // Cache paths already read in this call: URIs that map to the same file are not parsed and
    // verified twice.
    std::set<std::string> tried;
    for (const std::string& uri : uris) {
        if (crl) break;
        // Both sources of one URI are exhausted before the next URI is looked at, so a disk copy
        // under the second URI is used only after the first URI's download failed or was not asked
        // for.
        if (flags & CRLDF_TRY_LOCAL_CACHE) {
            std::string path = cacheFilePath(uri, ".crl");
            if (!path.empty() && tried.insert(path).second) {
                Bytes cached;
                if (readCacheFile(path, cached)) {
                    NBC_LOG(kLogTrace, "Parsing cached CRL...\n");
                    crl = parseCrl(cached.data(), cached.size());
                    if (crl) NBC_LOG(kLogTrace, "Cached CRL parsed.\n");
                    else NBC_LOG(kLogTrace, "Failed parsing cached CRL.\n");
                    if (crl && nextUpdateOf(crl.get()) <= now) {
                        NBC_LOG(kLogTrace, "Cached CRL has expired or its Next Update value is corrupted.\n");
                        crl.reset();
                    }
                    if (crl && !crlIssuedBy(crl.get(), issuer)) {
                        // Whoever wrote the file, only the issuer's signature makes it a CRL of this path.
                        NBC_LOG(kLogTrace, "Cached CRL is not signed by the certificate's issuer.\n");
                        crl.reset();
                    } else if (crl && !platform::crypt::crlAppliesTo(cert, crl.get(), &uri)) {
                        NBC_LOG(kLogTrace, "Cached CRL does not cover the certificate.\n");
                        crl.reset();
                    }
                }
            }
            if (crl) {
                NBC_LOG(kLogTrace, "CRL found in the local hard drive.\n");
                source = uri;
                break;
            }
            NBC_LOG(kLogTrace, "CRL not found on the local hard drive.\n");
        }
        if (flags & CRLDF_DO_DOWNLOAD) {
            std::string path = cacheFilePath(uri, ".crl");
            if (path.empty()) continue;   // no URL a fetch could use
            // Held across the fetch, which the HTTP layer bounds in time and size.
            DirFileLock lock(lockFileName(path), false);
            NBC_LOG(kLogTrace, "Fetching the CRL from URI [%s]... -->\n", uri.c_str());
            Bytes fetched;
            if (fetchByScheme(uri, fetched) && !fetched.empty()) {
                NBC_LOG(kLogTrace, "Parsing downloaded CRL...\n");
                crl = parseCrl(fetched.data(), fetched.size());
                if (crl && !crlIssuedBy(crl.get(), issuer)) {
                    // A forged or substituted CRL is neither stored nor used.
                    NBC_LOG(kLogError, "Downloaded CRL is not signed by the certificate's issuer.\n");
                    crl.reset();
                } else if (crl && !platform::crypt::crlAppliesTo(cert, crl.get(), &uri)) {
                    // A delta list or another part of the issuer's lists: it judges nothing here and
                    // displaces nothing.
                    NBC_LOG(kLogTrace, "Downloaded CRL does not cover the certificate. Neither kept nor used.\n");
                    crl.reset();
                } else if (crl) {
                    // Another process may have stored a later issue between the cache lookup above
                    // and the granting of the lock, and a server may hand out an old list, so the
                    // file is compared once more before it is overwritten.
                    if (X509CrlHolder later = laterCachedCrl(path, crl.get(), issuer, now)) {
                        NBC_LOG(kLogTrace, "Downloaded CRL parsed. The cached one in [%s] is later: using it.\n",
                                path.c_str());
                        crl = std::move(later);
                    } else {
                        NBC_LOG(kLogTrace, "Downloaded CRL parsed. Saving it in [%s]...\n", path.c_str());
                        writeCacheFileLocked(lock, path, fetched, nextUpdateOf(crl.get()));
                    }
                    source = uri;
                } else {
                    std::string error;
                    getOpenSslErrorText(error);
                    NBC_LOG(kLogTrace, "Error parsing downloaded CRL. %s\n", error.c_str());
                }
            }
            lock.release();
        }
    }
    // The memory cache takes its own reference and records the URI that delivered the list,
    // because newestFor later asks crlAppliesTo with that same URI. A refusal changes nothing for
    // the caller.
    if (crl) crlCache().put(issuer, source, crl.get());
    // Failed parse attempts, such as DER tried on PEM text, leave errors behind even when the call
    // succeeds.
    ERR_clear_error();
    NBC_LOG(kLogTrace, "<-- Function download_crl(uri_list)\n");
    return crl;
}

}  // namespace Nbc
