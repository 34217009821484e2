/*
 * Builds a small PKI relative to a given time: a root, an intermediate below it, leaves for
 * different roles and states, and the revocation data about them. The constructor runs in order of
 * dependency, since issuers must exist before what they sign, and the CRL and OCSP table need the
 * revoked certificate's serial. Later calls issue further certificates and CRLs from the stored
 * intermediate. Every entity made in the constructor has its own pool slot, 0 to 8, so no two
 * share a key.
 */
#include "tests/support/pki/TestPki.h"

#include "tests/support/pki/Keys.h"

namespace testsupport::pki {
namespace {
std::vector<std::pair<std::string, std::string>> name(const std::string& cn) {
    return {{"C", "DE"}, {"O", "Meridane Test PKI"}, {"CN", cn}};
}
}  // namespace

TestPki::TestPki(std::string base, int64_t nowSeconds) : baseUrl(std::move(base)), now(nowSeconds) {
    CertSpec rootSpec;
    rootSpec.subject = name("Test Root CA");
    rootSpec.serial = {0x01};
    rootSpec.notBefore = now - 10 * kDay;
    rootSpec.notAfter = now + 3650 * kDay;
    // pathlen:1 leaves room for one CA below the root, the intermediate, whose own pathlen:0 then
    // allows only end entities beneath it.
    rootSpec.basicConstraints = "critical,CA:TRUE,pathlen:1";
    rootSpec.keyUsage = "critical,keyCertSign,cRLSign";
    root.key = pooledRsaKey(0);
    root.cert = issueCert(rootSpec, root.key, nullptr, root.key);

    // Starting from the root's spec carries over the CA key usage; the fields that must differ are
    // overwritten.
    CertSpec interSpec = rootSpec;
    interSpec.subject = name("Test Intermediate CA");
    interSpec.serial = {0x02};
    interSpec.notBefore = now - 9 * kDay;
    interSpec.notAfter = now + 1825 * kDay;
    interSpec.basicConstraints = "critical,CA:TRUE,pathlen:0";
    interSpec.authorityInfoAccess = "caIssuers;URI:" + url(kRootCertPath);
    interSpec.crlDistributionPoints = "URI:" + url(kRootCrlPath);
    // The root has to be named here: without an issuer, issue() falls back to `intermediate`,
    // which is still empty at this point.
    intermediate = issue(interSpec, pooledRsaKey(1), &root);

    CertSpec userSpec = leafSpec("Test User", {0x10, 0x01});
    userSpec.keyUsage = "critical,digitalSignature,nonRepudiation";
    userSpec.extendedKeyUsage = "clientAuth,emailProtection";
    user = issue(userSpec, pooledRsaKey(2));

    CertSpec serverSpec = leafSpec("Test Server Product Signer", {0x10, 0x02});
    serverSpec.keyUsage = "critical,digitalSignature";
    serverProductSigner = issue(serverSpec, pooledRsaKey(3));

    CertSpec cdutSpec = leafSpec("Test CDUT Signer", {0x10, 0x03});
    cdutSpec.keyUsage = "critical,digitalSignature";
    cdutSpec.extendedKeyUsage = "codeSigning";
    cdutSigner = issue(cdutSpec, pooledRsaKey(4));

    CertSpec expiredSpec = leafSpec("Test Expired", {0x10, 0x04});
    // Both ends are moved into the past. Changing only notAfter would leave a window from now -
    // kDay to now - kDay.
    expiredSpec.notBefore = now - 30 * kDay;
    expiredSpec.notAfter = now - kDay;
    expired = issue(expiredSpec, pooledRsaKey(5));

    // Kept in a member so that the CRL and the OCSP responder below report the same time.
    revokedAt = now - kDay;
    revoked = issue(leafSpec("Test Revoked", {0x10, 0x05}), pooledRsaKey(6));

    CertSpec ocspSpec = leafSpec("Test OCSP Responder", {0x10, 0x06});
    ocspSpec.keyUsage = "critical,digitalSignature";
    ocspSpec.extendedKeyUsage = "OCSPSigning";
    ocspSpec.ocspNoCheck = true;
    // The responder's certificate carries no OCSP address, so checking it does not lead back to
    // the responder it signs for. Its CRL address stays.
    ocspSpec.authorityInfoAccess.clear();
    ocspSigner = issue(ocspSpec, pooledRsaKey(7));

    CertSpec selfSpec;
    selfSpec.subject = name("Test Self-Signed");
    selfSpec.serial = {0x77};
    selfSpec.notBefore = now - kDay;
    selfSpec.notAfter = now + 365 * kDay;
    selfSpec.keyUsage = "digitalSignature";
    selfSigned.key = pooledRsaKey(8);
    // The null issuer makes issueCert use the certificate's own subject, so the key passed for
    // signing must be its own as well.
    selfSigned.cert = issueCert(selfSpec, selfSigned.key, nullptr, selfSigned.key);

    CrlSpec rootCrlSpec;
    rootCrlSpec.thisUpdate = now - 3600;
    rootCrlSpec.nextUpdate = now + 7 * kDay;
    rootCrl = issueCrl(rootCrlSpec, root.cert, root.key);
    intermediateCrl = intermediateCrlWith({{serialOf(revoked.cert.get()), revokedAt}});

    // Needs the intermediate and the OCSP signer finished, as it keeps shared owners of both. Only
    // the revoked serial is entered in the table; other serials of the intermediate get the
    // default answer, Good, even if no such certificate was issued.
    ocsp = std::make_shared<OcspResponder>(intermediate.cert, ocspSigner.cert, ocspSigner.key,
                                           OcspTimes{now - 3600, now + kDay});
    ocsp->setAnswer(serialOf(revoked.cert.get()), {OcspAnswer::Revoked, revokedAt});
}

// Gives a valid end-entity description that points to the intermediate's OCSP, certificate and CRL
// addresses. Callers add usages or override fields before issuing; key usage is left empty and so
// absent.
CertSpec TestPki::leafSpec(const std::string& commonName, Bytes serial) const {
    CertSpec spec;
    spec.subject = name(commonName);
    spec.serial = std::move(serial);
    spec.notBefore = now - kDay;
    spec.notAfter = now + 365 * kDay;
    spec.basicConstraints = "CA:FALSE";
    spec.authorityInfoAccess = "OCSP;URI:" + url(kOcspPath) + ",caIssuers;URI:" + url(kIntermediateCertPath);
    spec.crlDistributionPoints = "URI:" + url(kIntermediateCrlPath);
    return spec;
}

// A null issuer means the intermediate. The returned entity shares the key with the pool rather
// than copying it.
Entity TestPki::issue(const CertSpec& spec, Key key, const Entity* issuer) const {
    const Entity& by = issuer ? *issuer : intermediate;
    return Entity{issueCert(spec, key, by.cert, by.key), key};
}

// The serial and key slot are fixed, so repeated calls give certificates with the same serial and
// key.
Entity TestPki::issueTlsServer(std::string* chainPem) const {
    CertSpec spec = leafSpec("127.0.0.1", {0x20, 0x01});
    spec.keyUsage = "critical,digitalSignature,keyEncipherment";
    spec.extendedKeyUsage = "serverAuth";
    spec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    Entity server = issue(spec, pooledEcKey(0));
    // The server's certificate comes first, then its issuer, the order TLS expects. The root is
    // left out because a client must already have it.
    if (chainPem) *chainPem = certPem(server.cert.get()) + certPem(intermediate.cert.get());
    return server;
}

// The entries are the complete list: the certificate in `revoked` is not added by itself, and an
// empty vector gives a CRL that revokes nothing. The CRL number stays at its default of 1.
Crl TestPki::intermediateCrlWith(std::vector<RevokedEntry> revokedEntries) const {
    CrlSpec spec;
    spec.thisUpdate = now - 3600;
    spec.nextUpdate = now + 7 * kDay;
    spec.revoked = std::move(revokedEntries);
    return issueCrl(spec, intermediate.cert, intermediate.key);
}

}  // namespace testsupport::pki
