/*
 * Answers the update procedure from the test's tables and records what it was asked. Downloads and
 * validations run their hook through callWithin, so a test can make them overrun the limit;
 * certificate facts come from parsing real certificates with OpenSSL. Outputs are filled only on
 * success, except that a setting's value is cleared first.
 */
#include "tests/server/cdut/FakeUpdateServices.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "server/core/CertificateNames.h"
#include "tests/support/pki/PkiTypes.h"

namespace ServerTest {
using namespace testsupport;

// A name in invalidSettings gives -1 even if settings has it too; an absent name gives -2.
int FakeUpdateServices::decodeSetting(const std::string& name, std::string& value) {
    value.clear();
    if (invalidSettings.count(name)) return -1;
    auto it = settings.find(name);
    if (it == settings.end()) return -2;
    value = it->second;
    return 0;
}

int FakeUpdateServices::httpGet(const std::string& url, std::vector<char>& body, const Server::UpdateLimit& limit) {
    fetched.push_back(url);
    fetchLimited.push_back(limit.remaining() != Server::UpdateLimit::kUnbounded);
    // What the call touches is its own: a call the limit gave up on may still be running.
    auto route = routes.find(url);
    // A URL without a route fails like one whose route is nullopt.
    auto answer = std::make_shared<std::optional<std::string>>(route == routes.end() ? std::nullopt : route->second);
    if (!Server::callWithin(limit, [answer, hook = duringFetch] {
            if (hook) hook();
        }))
        return Server::kOutOfTime;
    if (!*answer) return -1;
    body.assign((*answer)->begin(), (*answer)->end());
    return 0;
}

// The return value says whether validation ran, and overall carries the verdict: a revoked
// certificate still returns 0. The time is recorded even for a call that runs out of time.
int FakeUpdateServices::validateCertificate(int64_t time, const std::vector<unsigned char>& der, int& overall,
                                            std::string& statusText, const Server::UpdateLimit& limit) {
    validationTimes.push_back(time);
    if (!Server::callWithin(limit, [hook = duringValidation] {
            if (hook) hook();
        }))
        return Server::kOutOfTime;
    auto it = verdicts.find(der);
    overall = it == verdicts.end() ? 0 : it->second;
    statusText = overall == 0 ? "valid" : "Revoked = true";
    return 0;
}

int FakeUpdateServices::signerFacts(const std::vector<unsigned char>& der, Server::SignerFacts& facts) {
    pki::Cert cert = pki::certFromDer(der);
    if (!cert) return 20;
    facts.commonNames = Server::commonNamesOf(der);
    char line[512];
    // Writes at most the buffer's size including the final zero, so a longer subject is cut.
    X509_NAME_oneline(X509_get_subject_name(cert.get()), line, sizeof line);
    facts.subject = line;
    facts.tlsServer = Server::declaresTlsServerUsage(der);
    return 0;
}

int FakeUpdateServices::certificateFacts(const std::string& certificate, Server::CertFacts& facts) {
    // Takes PEM, recognised by its BEGIN marker, or else bare base64 of the DER.
    pki::Cert cert = certificate.find("-----BEGIN") != std::string::npos ? pki::certFromPem(certificate)
                                                                         : pki::certFromDer(pki::unbase64(certificate));
    if (!cert) return 20;
    unsigned char sha1[20];
    unsigned int n = 0;
    X509_digest(cert.get(), EVP_sha1(), sha1, &n);
    // Base64 of the raw digest and not hex: 20 bytes become 28 characters.
    facts.thumbprint = pki::base64(pki::Bytes(sha1, sha1 + n));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert.get()));
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO and has no final zero, so it is copied by length while bio
    // lives.
    facts.validTo.assign(data, static_cast<size_t>(length));
    return 0;
}

int FakeUpdateServices::privateDecrypt(const std::string&, const std::string&, const std::vector<unsigned char>& data,
                                       std::vector<unsigned char>& plain) {
    // Recorded before the result is checked, so failed attempts count too.
    decrypted.push_back(data);
    if (decryptResult != 0) return decryptResult;
    plain = data;
    return 0;
}

}  // namespace ServerTest
