/*
 * Makes keys, certificates and PKCS#12 files in memory with OpenSSL, and redirects the platform
 * root to a temporary folder. Certificates all pass through makeCert; makeIdentity adds a fresh
 * key and common defaults, and the TestPki constructor chains the results from the root down.
 * ScopedPlatformRoot changes the environment of the whole process, so nested objects have to end
 * in reverse order of creation.
 */
#include "tests/support/crypt/TestPki.h"

#include <openssl/conf.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace testsupport::crypt {

Key makeRsaKey(int bits) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Stays null if generation fails, and the returned Key is then empty.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return Key(key);
}

namespace {
X509_NAME* buildName(const std::vector<std::pair<std::string, std::string>>& entries) {
    X509_NAME* n = X509_NAME_new();
    // Values longer than the usual upper bounds go in as UTF8String, which skips those bounds.
    for (const auto& [field, value] : entries)
        X509_NAME_add_entry_by_txt(n, field.c_str(), value.size() > 64 ? V_ASN1_UTF8STRING : MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    return n;
}
}  // namespace

Cert makeCert(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey) {
    X509* x = X509_new();
    // X.509 stores the version counted from zero, so version 3 is written as 2.
    X509_set_version(x, spec.version - 1);
    if (!spec.serialBytes.empty()) {
        // The bytes are big-endian, so 01 00 means 256; this form also allows serials too large
        // for a long.
        BIGNUM* bn = BN_bin2bn(spec.serialBytes.data(), static_cast<int>(spec.serialBytes.size()), nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
        BN_free(bn);
    } else {
        ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    }
    X509_NAME* subject = buildName(spec.subject);
    X509_set_subject_name(x, subject);
    // Without an issuer the subject names itself. The caller then has to pass the subject's own
    // key as issuerKey for the signature to match.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject);
    X509_NAME_free(subject);
    // Both offsets count from now; the default start of -3600 makes the certificate valid from an
    // hour ago.
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterOffset);
    X509_set_pubkey(x, subjectKey);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    // Extensions such as certificatePolicies are read with a configuration database; an empty one will do.
    std::unique_ptr<CONF, decltype(&NCONF_free)> conf(NCONF_new(nullptr), &NCONF_free);
    X509V3_set_nconf(&ctx, conf.get());
    auto addExt = [&](const std::string& name, const std::string& value) {
        // An extension that OpenSSL can't build gives null and is left out without an error, so a
        // mistyped value shows only in the finished certificate.
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, name.c_str(), value.c_str());
        // X509_add_ext stores a copy, so the original is freed here.
        if (e) { X509_add_ext(x, e, -1); X509_EXTENSION_free(e); }
    };
    // Extensions exist only in version 3, so ca, keyUsage and extensions have no effect for other
    // versions.
    if (spec.version == 3) {
        if (spec.ca) addExt("basicConstraints", "critical,CA:TRUE");
        if (!spec.keyUsage.empty()) addExt("keyUsage", spec.keyUsage);
        for (const auto& [n, v] : spec.extensions) addExt(n, v);
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(x, issuerKey, EVP_sha256());
    return Cert(x);
}

Bytes der(X509* cert) {
    unsigned char* out = nullptr;
    // With a null pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free; a negative
    // result gives empty bytes.
    const int n = i2d_X509(cert, &out);
    Bytes b(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return b;
}

Bytes nameDer(const std::vector<std::pair<std::string, std::string>>& entries) {
    X509_NAME* n = buildName(entries);
    unsigned char* out = nullptr;
    const int len = i2d_X509_NAME(n, &out);
    Bytes b(out, out + (len > 0 ? len : 0));
    OPENSSL_free(out);
    X509_NAME_free(n);
    return b;
}

namespace {
Identity makeIdentity(const std::string& cn, long serial, bool ca, const char* keyUsage, const Identity* issuer) {
    Identity id;
    id.key = makeRsaKey();
    CertSpec spec({{"C", "CA"}, {"O", "Test Org"}, {"CN", cn}}, serial);
    spec.ca = ca;
    spec.keyUsage = keyUsage;
    // CA certificates last 3650 days against the default 365, so they outlast what they issue.
    if (ca) spec.notAfterOffset = 3650L * 86400;
    id.cert = makeCert(spec, id.key.get(), issuer ? issuer->cert.get() : nullptr,
                       issuer ? issuer->key.get() : id.key.get());
    return id;
}
}  // namespace

TestPki::TestPki() {
    // The order matters: each issuer must have its key and certificate before it signs the next.
    root = makeIdentity("Test Root", 1, true, "critical,keyCertSign,cRLSign", nullptr);
    intermediate = makeIdentity("Test Intermediate", 2, true, "critical,keyCertSign,cRLSign", &root);
    user = makeIdentity("Test User", 3, false, "critical,digitalSignature,nonRepudiation", &intermediate);
    signer = makeIdentity("Test Signer", 4, false, "critical,digitalSignature", &intermediate);
}

ScopedPlatformRoot::ScopedPlatformRoot() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/meridane-crypt-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    // The old value is copied before setenv replaces it, and the flag tells an unset variable from
    // an empty one.
    if (const char* p = std::getenv("MERIDANE_PLATFORM_ROOT")) {
        hadPrevious_ = true;
        previous_ = p;
    }
    setenv("MERIDANE_PLATFORM_ROOT", path_.c_str(), 1);
}

ScopedPlatformRoot::~ScopedPlatformRoot() {
    if (hadPrevious_) setenv("MERIDANE_PLATFORM_ROOT", previous_.c_str(), 1);
    else unsetenv("MERIDANE_PLATFORM_ROOT");
    // The error_code form reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool writePkcs12(const std::string& path, const Identity& id, const std::vector<X509*>& chain,
                 const std::string& password) {
    STACK_OF(X509)* ca = sk_X509_new_null();
    // The stack only borrows the certificates; sk_X509_free releases the stack and leaves them to
    // the caller.
    for (X509* c : chain) sk_X509_push(ca, c);
    // The zeros select OpenSSL's default algorithms and iteration counts.
    PKCS12* p12 = PKCS12_create(password.c_str(), "test", id.key.get(), id.cert.get(), ca, 0, 0, 0, 0, 0);
    sk_X509_free(ca);
    if (!p12) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && i2d_PKCS12_fp(f, p12) == 1;
    if (f) std::fclose(f);
    PKCS12_free(p12);
    return ok;
}

}  // namespace testsupport::crypt
