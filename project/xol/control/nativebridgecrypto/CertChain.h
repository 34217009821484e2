#pragma once
// Every path from an end certificate towards a trusted certificate, with the issuers that neither set
// holds fetched from the CA-issuers URLs of the certificates (through the disk cache), and the revocation
// data collected for the certificates on them. Runs under the certificate validation lock.
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"

namespace Nbc {

class CertValidator;

inline void freeCrlStack(STACK_OF(X509_CRL) * s) { sk_X509_CRL_pop_free(s, X509_CRL_free); }
using X509CrlStackHolder = std::unique_ptr<STACK_OF(X509_CRL), OpenSslDeleter<freeCrlStack>>;
using OcspList = std::vector<OcspResponseHolder>;

// Bounds of one build: issuers that may lie above the end certificate, and CA-issuer downloads.
constexpr size_t kMaxPathDepth = 16;
constexpr int kMaxIssuerDownloads = 8;
// Life of a downloaded CA certificate in the disk cache.
constexpr int64_t kCertCacheSeconds = 43200;

// The order of the revocation sources and the state of the certificate in progress.
class RevocationPolicy {
public:
    enum Source { kNothing = 0, kLocalOcsp = 1, kLocalCrl = 2, kOcspRequest = 3, kCrlDownload = 4 };
    RevocationPolicy();
    // True when a source yielded data; the data is pushed onto crlsOut or ocspsOut.
    bool retrieve(X509* cert, X509* issuer, int64_t signingTime, CertValidator* context,
                  STACK_OF(X509_CRL) * suppliedCrls, STACK_OF(X509_CRL) * crlsOut, OcspList& ocspsOut);
    X509CrlHolder downloadCrl(X509* cert, X509* issuer);

    int order[5];
    int64_t signingTime;
    std::string subjectText;
    CertValidator* validatorContext = nullptr;
};

class CertChain {
public:
    enum Selection { kIntermediates, kTops };

    CertChain() = default;
    ~CertChain() { clear(); }
    CertChain(const CertChain&) = delete;
    CertChain& operator=(const CertChain&) = delete;

    void clear();
    // 0; 7 without an end certificate. Downloaded issuers join `untrusted`, which owns them.
    int build(X509* end, STACK_OF(X509) * trusted, STACK_OF(X509) * untrusted);
    // 0 always; fills crls and ocsps at the signing time (-1: now).
    int retrieve_revocation_data(STACK_OF(X509_CRL) * suppliedCrls, int64_t signingTime);
    // DER of every CRL and OCSP response collected (retrieving at the current time first when nothing
    // was retrieved yet).
    void getRevocationData(std::vector<Bytes>& crlsOut, std::vector<Bytes>& ocspsOut);
    // Appends certificates of the chains that `target` does not hold yet (same issuer and serial).
    void collectCertificates(STACK_OF(X509) * target, Selection selection) const;

    std::vector<X509ShallowStackHolder> chains;
    std::vector<int32_t> completeChains;
    X509* endCert = nullptr;
    X509CrlStackHolder crls;   // null until retrieved
    OcspList ocsps;
    bool retrieved = false;
    RevocationPolicy policy;

private:
    int buildPaths(X509* cert, STACK_OF(X509) * trusted, STACK_OF(X509) * untrusted, size_t chainIndex);
    bool isComplete(size_t index) const;
    int downloadsLeft_ = kMaxIssuerDownloads;
};

// The URIs of the certificate's Authority Information Access of one method (NID_ad_OCSP 178 or
// NID_ad_ca_issuers 179).
void getAiaUrls(const X509* cert, int method, std::vector<std::string>& out);
// Looks for the issuer of `cert` in the disk cache, else downloads it (cached only when it parses); the
// certificate found joins `candidates` and `untrusted` (which owns it).
void download_intermediate_cert(X509* cert, std::vector<X509*>& candidates, STACK_OF(X509) * untrusted);

// Whether the CRL may serve for the certificate at the signing time.
bool can_crl_validate_cert(int64_t signingTime, bool checkIssuedBeforeSigning, X509_CRL* crl, X509* cert);
X509_CRL* findMatchingCrl(const std::vector<X509_CRL*>& crls, X509* cert, int64_t signingTime, bool check);
// A new reference to an applicable CRL of `issuer` (verified with its key) from the supplied ones, the
// memory cache or the disk cache.
X509CrlHolder findLocalCrl(X509* cert, X509* issuer, int64_t signingTime, STACK_OF(X509_CRL) * suppliedCrls);

}  // namespace Nbc
