#pragma once
// A small PKI made at test time: root -> intermediate -> end-entity certificates, a self-signed one, CRLs
// and an OCSP responder. Every URL in the certificates (CA issuers, CRL distribution points, OCSP) points
// at `baseUrl`, normally a LoopbackHttpServer's (see tests/support/http/PkiRoutes.h to serve them).
//
//   root                 CA, pathlen 1, self-signed
//   intermediate         CA, pathlen 0, under root
//   user                 digitalSignature + nonRepudiation, clientAuth + emailProtection
//   serverProductSigner  digitalSignature (signs server tokens)
//   cdutSigner           digitalSignature, codeSigning (signs the configuration token)
//   expired              valid until one day before `now`
//   revoked              listed on intermediateCrl and answered Revoked by the OCSP responder
//   ocspSigner           delegated OCSP responder of the intermediate (OCSPSigning, ocsp-nocheck)
//   selfSigned           self-signed end-entity certificate outside the hierarchy
#include <ctime>

#include "tests/support/pki/CertBuilder.h"
#include "tests/support/pki/OcspResponder.h"

namespace testsupport::pki {

struct Entity {
    Cert cert;
    Key key;
};

class TestPki {
public:
    static constexpr const char* kRootCertPath = "/pki/root.crt";
    static constexpr const char* kIntermediateCertPath = "/pki/intermediate.crt";
    static constexpr const char* kRootCrlPath = "/pki/root.crl";
    static constexpr const char* kIntermediateCrlPath = "/pki/intermediate.crl";
    static constexpr const char* kOcspPath = "/pki/ocsp";
    static constexpr int64_t kDay = 86400;

    explicit TestPki(std::string baseUrl = "http://127.0.0.1:9", int64_t now = std::time(nullptr));

    std::string url(const std::string& path) const { return baseUrl + path; }

    // A spec for an end-entity certificate under the intermediate with this PKI's URLs, valid from a day
    // before `now` for a year.
    CertSpec leafSpec(const std::string& commonName, Bytes serial) const;
    // Issues a certificate under the intermediate (or `issuer` when given).
    Entity issue(const CertSpec& spec, Key key, const Entity* issuer = nullptr) const;
    // A TLS server certificate for 127.0.0.1 and localhost under the intermediate; `pem` gets the
    // certificate followed by the intermediate (the chain a server sends).
    Entity issueTlsServer(std::string* chainPem = nullptr) const;
    // A CRL of the intermediate listing `revoked` entries, thisUpdate `now` - 1 h, nextUpdate `now` + 7 d.
    Crl intermediateCrlWith(std::vector<RevokedEntry> revoked) const;

    std::string baseUrl;
    int64_t now;
    Entity root, intermediate, user, serverProductSigner, cdutSigner, expired, revoked, ocspSigner, selfSigned;
    int64_t revokedAt;   // revocation time of `revoked`: `now` - 1 day
    Crl rootCrl;          // lists nothing
    Crl intermediateCrl;  // lists `revoked`
    std::shared_ptr<OcspResponder> ocsp;   // for the intermediate's certificates, signed by ocspSigner
};

}  // namespace testsupport::pki
