#pragma once
// A small PKI made at test time with OpenSSL, and a private platform root for the test's stores and
// key containers.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport::crypt {

using Bytes = std::vector<unsigned char>;

struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Key makeRsaKey(int bits = 2048);

struct CertSpec {
    CertSpec(std::vector<std::pair<std::string, std::string>> subjectEntries, long serialNumber = 1)
        : subject(std::move(subjectEntries)), serial(serialNumber) {}
    // Name entries in encoded order: (short name or dotted OID, UTF-8 value).
    std::vector<std::pair<std::string, std::string>> subject;
    long serial = 1;
    Bytes serialBytes;              // when not empty, used instead of `serial`
    long notBeforeOffset = -3600;   // seconds from now
    long notAfterOffset = 365L * 86400;
    bool ca = false;
    std::string keyUsage;           // e.g. "critical,digitalSignature,nonRepudiation"
    std::vector<std::pair<std::string, std::string>> extensions;   // (name, value) for X509V3_EXT_conf
    int version = 3;
};

// Signed by `issuerKey` with SHA-256 (self-signed when issuer is null).
Cert makeCert(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey);
Bytes der(X509* cert);
Bytes nameDer(const std::vector<std::pair<std::string, std::string>>& entries);

struct Identity {
    Key key;
    Cert cert;
};

// Root, intermediate and two end-entity identities.
struct TestPki {
    Identity root, intermediate, user, signer;
    TestPki();
};

// A temporary MERIDANE_PLATFORM_ROOT for the lifetime of the object.
class ScopedPlatformRoot {
public:
    ScopedPlatformRoot();
    ~ScopedPlatformRoot();
    const std::string& path() const { return path_; }
private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Writes a PKCS#12 file of the identity (and chain) with the pass phrase.
bool writePkcs12(const std::string& path, const Identity& id, const std::vector<X509*>& chain,
                 const std::string& password);

}  // namespace testsupport::crypt
