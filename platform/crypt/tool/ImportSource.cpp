/*
 * Reads a certificate, its private key and its chain from a PKCS#12 file or from PEM files into an
 * Identity, with certificates as DER and the key as an owned OpenSSL object. Both readers open
 * their files through openFile, and on failure return nullopt with a message in error, in some
 * cases ending in OpenSSL's own reason.
 */
#include "platform/crypt/tool/ImportSource.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>

namespace platform::crypt::tool {
namespace {

using Pkcs12Ptr = std::unique_ptr<PKCS12, ossl::Deleter<PKCS12_free>>;

// Reports the oldest queued error and drops the rest, so that a later failure is not explained by
// a leftover one.
std::string opensslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

ossl::BioPtr openFile(const std::string& path, std::string& error) {
    ossl::BioPtr bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio) error = "cannot open " + path;
    return bio;
}

// OpenSSL takes the returned count as the pass phrase length, so no terminator is written; a
// password longer than the buffer is cut to size bytes.
int passwordCallback(char* buf, int size, int, void* user) {
    const auto* pw = static_cast<const std::string*>(user);
    const int n = static_cast<int>(std::min<size_t>(pw->size(), static_cast<size_t>(size)));
    std::copy_n(pw->data(), n, buf);
    return n;
}

}  // namespace

std::optional<Identity> readPkcs12(const std::string& path, const std::string& password, std::string& error) {
    auto bio = openFile(path, error);
    if (!bio) return std::nullopt;
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) {
        error = "not a PKCS#12 file: " + opensslError();
        return std::nullopt;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (!PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &ca)) {
        error = "cannot read the PKCS#12 file (wrong password?): " + opensslError();
        return std::nullopt;
    }
    // Ownership is taken before the certificate check so that its early return frees whatever was
    // parsed.
    ossl::PkeyPtr keyOwner(key);
    ossl::X509Ptr certOwner(cert);
    ossl::X509StackPtr caOwner(ca);
    if (!cert) {
        error = "the PKCS#12 file holds no certificate";
        return std::nullopt;
    }
    Identity id;
    id.certificate = ossl::toDer(cert, i2d_X509);
    id.key = std::move(keyOwner);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) id.chain.push_back(ossl::toDer(sk_X509_value(ca, i), i2d_X509));
    return id;
}

std::optional<Identity> readPem(const std::string& certPath, const std::string& keyPath, const std::string& password,
                                std::string& error) {
    auto certBio = openFile(certPath, error);
    if (!certBio) return std::nullopt;
    // The first certificate in the file becomes the identity's own, so it has to come before its
    // chain.
    ossl::X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        error = "not a PEM certificate: " + certPath;
        return std::nullopt;
    }
    Identity id;
    id.certificate = ossl::toDer(cert.get(), i2d_X509);
    // Further certificates in the same file form the chain.
    while (X509* more = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)) {
        ossl::X509Ptr owner(more);
        id.chain.push_back(ossl::toDer(more, i2d_X509));
    }
    // Running out of PEM blocks ends the loop with an error queued, which opensslError would
    // otherwise report as the reason for a bad key.
    ERR_clear_error();
    if (!keyPath.empty()) {
        auto keyBio = openFile(keyPath, error);
        if (!keyBio) return std::nullopt;
        // The callback argument is a pointer to non-const void, so a mutable copy is passed.
        std::string pw = password;
        id.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, passwordCallback, &pw));
        if (!id.key) {
            error = "cannot read the PEM key (wrong password?): " + opensslError();
            return std::nullopt;
        }
    }
    return id;
}

}  // namespace platform::crypt::tool
