#pragma once
// Issues X.509 certificates and CRLs from plain descriptions. Extension values use OpenSSL's
// configuration syntax ("critical,CA:TRUE,pathlen:0", "digitalSignature,nonRepudiation", "serverAuth",
// "OCSP;URI:http://...", "URI:http://.../x.crl").
#include <optional>
#include <utility>

#include "tests/support/pki/PkiTypes.h"

namespace testsupport::pki {

struct CertSpec {
    // Name entries in order, short name to value ({"C","DE"}, {"O","Test"}, {"CN","User"}).
    std::vector<std::pair<std::string, std::string>> subject;
    Bytes serial{0x01};   // big-endian magnitude
    int64_t notBefore = 0;   // seconds since 1970
    int64_t notAfter = 0;
    std::string basicConstraints;    // empty: no extension
    std::string keyUsage;
    std::string extendedKeyUsage;
    std::string authorityInfoAccess;
    std::string crlDistributionPoints;
    std::string subjectAltName;      // "IP:127.0.0.1,DNS:localhost"
    bool ocspNoCheck = false;
    bool keyIdentifiers = true;      // subject and authority key identifiers
    const EVP_MD* digest = nullptr;  // default SHA-256
};

// Signs with issuerKey; a null issuer makes the certificate self-signed (issuer name = subject name).
Cert issueCert(const CertSpec& spec, const Key& subjectKey, const Cert& issuer, const Key& issuerKey);

struct RevokedEntry {
    Bytes serial;
    int64_t revocationDate = 0;
};

struct CrlSpec {
    int64_t thisUpdate = 0;
    std::optional<int64_t> nextUpdate;
    std::vector<RevokedEntry> revoked;
    long crlNumber = 1;
    // A URI the issuing distribution point names as the list's one place: the CRL then covers only the
    // certificates that name it. Empty: no such extension.
    std::string issuingDistributionPoint;
    // A delta list, on the base list of number crlNumber - 1.
    bool delta = false;
};

Crl issueCrl(const CrlSpec& spec, const Cert& issuer, const Key& issuerKey);

// A copy of `cert` whose CRL distribution points extension holds one point per list, with the list's URIs
// as its full name in order (the configuration syntax makes one point per name); an empty list gives a
// point without a name. Not signed anew: for code that reads the extension, not for chain checks.
Cert withDistributionPoints(const X509* cert, const std::vector<std::vector<std::string>>& points);

// The serial of a certificate as big-endian magnitude bytes.
Bytes serialOf(const X509* cert);

}  // namespace testsupport::pki
