#pragma once
// Which certificates a CRL answers for: the one rule behind the chain engine's CRLs, the validation
// module's CRL check and the certificate services' CRL cache.
#include <openssl/types.h>

#include <string>

#include "platform/crypt/Cert.h"
#include "platform/crypt/Crl.h"

namespace platform::crypt {

// Whether the scope of `crl` covers `cert`. An issuing distribution point limits it: to user or CA
// certificates as it says (attribute certificates are never covered), and when it names a distribution
// point, to certificates that name the same one; one that does not decode covers nothing. A CRL whose
// issuing distribution point names no point is a whole list of its issuer: it covers a certificate that
// names no distribution point, and one that names the place the CRL was fetched from (`fetchedFrom`);
// fetched from elsewhere, it is some other part of the issuer's lists as far as anyone can tell. A null
// `fetchedFrom` stands for a CRL whose origin is not known (a store, a list handed in): its word is taken.
bool crlCoversCertificate(const X509* cert, const X509_CRL* crl, const std::string* fetchedFrom);

// Whether `crl` may answer for `cert`: a base CRL (no delta indicator) whose scope covers the certificate.
// The issuer's signature and the times are the caller's to check.
bool crlAppliesTo(const X509* cert, const X509_CRL* crl, const std::string* fetchedFrom);
bool crlAppliesTo(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl);

// The slot a CRL fills among its issuer's lists: the issuer's name, the issuer key it names (authority key
// identifier, so that a re-keyed CA's lists stay apart), base or delta, and its issuing distribution point.
// CRLs of one slot are issues of one list: only they replace each other, and only they compare by age. A
// list that names no point is also told apart by where it was fetched from, which is its holder's to add.
std::string crlSlot(const X509_CRL* crl);

}  // namespace platform::crypt
