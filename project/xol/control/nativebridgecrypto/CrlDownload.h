#pragma once
// CRLs of a certificate from its distribution points (http, https, file, ldap), through the disk cache,
// and the process-wide memory cache of the CRLs obtained. Runs under the certificate validation lock.
#include <functional>
#include <string>
#include <vector>

#include "platform/crypt/CrlFetch.h"
#include "project/xol/control/nativebridgecrypto/CertUtil.h"

namespace Nbc {

enum CrlDownloadFlags { CRLDF_TRY_LOCAL_CACHE = 1, CRLDF_DO_DOWNLOAD = 2 };

// The largest CRL read from a file or a directory, as anywhere else.
using platform::crypt::kMaxCrlBytes;

// Whether `crl` names `issuer` and its signature verifies with the issuer's key: only such a CRL may judge
// a certificate of that issuer, be cached or be stored on disk.
bool crlIssuedBy(X509_CRL* crl, X509* issuer);

// The CRLs obtained, each in the slot of its issuer (the key it verified against), its source URI and its
// scope (platform::crypt::crlSlot). Bounded: the oldest entry goes when a new one would exceed the bound.
class CrlCache {
public:
    static constexpr size_t kMaxEntries = 32;
    // Keeps a reference of `crl` in its slot, replacing what was there unless that was issued later (a
    // replayed older list must not hide later revocations); a CRL of another scope replaces nothing. Refused
    // unless the CRL verifies against the issuer. Whether it answers for a certificate is the caller's to
    // judge before it keeps it.
    bool put(X509* issuer, const std::string& uri, X509_CRL* crl);
    // The CRL of this issuer that answers for `cert` (platform::crypt::crlAppliesTo, with the URI it came
    // from) and passes `usable`, the newest by thisUpdate among them (borrowed); null when none does.
    X509_CRL* newestFor(X509* cert, X509* issuer, const std::function<bool(X509_CRL*)>& usable) const;
    // The CRLs held for this issuer, most recently stored first (borrowed).
    std::vector<X509_CRL*> forIssuer(X509* issuer) const;
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        std::string issuerKey, uri, slot;
        X509CrlHolder crl;
    };
    std::vector<Entry> entries_;   // oldest first
};

CrlCache& crlCache();

// DER, else the first PEM object when it is a CRL, else (first byte 'M') base64 of DER; null otherwise.
X509CrlHolder parseCrl(const unsigned char* bytes, size_t length);
// The URIs of the distribution points' full names: "http://" ones first (the last listed first), the
// others after them in their order.
std::vector<std::vector<std::string>> crlUriLists(const X509* cert);
// The first CRL obtained from the lists that verifies against `issuer` and answers for `cert` (a new
// reference, also kept by the CrlCache), or null; without an issuer no CRL can be judged and nothing is
// fetched.
X509CrlHolder downloadCrlForCert(const X509* cert, X509* issuer, int flags);
// The CRL of `cert` from the first of `uris` that yields one which verifies against `issuer` and covers
// `cert` as fetched from that URI; only such a CRL is kept, in memory and on disk. When the disk copy of the
// URI is a later issue of the same list than what was fetched, the disk copy is kept and returned.
X509CrlHolder download_crl(const std::vector<std::string>& uris, int flags, X509* issuer, const X509* cert);
// An "ldap://" URI's CRL: 0 with out filled, -1 when nothing was found, else the client's error code.
int fetch_ldap_crl(const std::string& uri, Bytes& out);

}  // namespace Nbc
