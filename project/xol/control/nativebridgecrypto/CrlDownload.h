#pragma once
// CRLs of a certificate from its distribution points (http, https, file, ldap), through the disk cache,
// and the process-wide memory cache of the CRLs obtained. Runs under the certificate validation lock.
#include <map>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"

namespace Nbc {

enum CrlDownloadFlags { CRLDF_TRY_LOCAL_CACHE = 1, CRLDF_DO_DOWNLOAD = 2 };

// The largest CRL read from a file or a directory.
constexpr size_t kMaxCrlBytes = 16u * 1024 * 1024;

// The CRLs obtained, one per source URI: a newer fetch replaces the entry instead of piling up copies.
class CrlCache {
public:
    // Keeps a reference of `crl` under `uri`, replacing what was there.
    void put(const std::string& uri, X509_CRL* crl);
    // Every CRL held, in URI order (borrowed).
    std::vector<X509_CRL*> all() const;
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    std::map<std::string, X509CrlHolder> entries_;
};

CrlCache& crlCache();

// DER, else the first PEM object when it is a CRL, else (first byte 'M') base64 of DER; null otherwise.
X509CrlHolder parseCrl(const unsigned char* bytes, size_t length);
// The URIs of the distribution points' full names: "http://" ones first (the last listed first), the
// others after them in their order.
std::vector<std::vector<std::string>> crlUriLists(const X509* cert);
// The first CRL obtained from the lists (a new reference, also kept by the CrlCache), or null.
X509CrlHolder downloadCrlForCert(const X509* cert, int flags);
X509CrlHolder download_crl(const std::vector<std::string>& uris, int flags);
// A regular file named by a "file://" URI: never a FIFO, device or link; bounded in size.
bool readCrlFile(const std::string& path, Bytes& out);

// An "ldap://" URI's CRL: 0 with out filled, -1 when nothing was found, else the client's error code.
int fetch_ldap_crl(const std::string& uri, Bytes& out);

}  // namespace Nbc
