#pragma once
// Owners of the OpenSSL objects the test PKI hands out, and their encodings.
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport::pki {

using Bytes = std::vector<unsigned char>;

// Shared owners: a certificate or key is used by several entities and tests at once.
using Cert = std::shared_ptr<X509>;
using Key = std::shared_ptr<EVP_PKEY>;
using Crl = std::shared_ptr<X509_CRL>;

Cert adoptCert(X509* x);        // takes ownership (null stays null)
Key adoptKey(EVP_PKEY* k);
Crl adoptCrl(X509_CRL* c);

// DER of an object through its i2d function; throws naming `what` when encoding fails.
template <class T, class I2d>
Bytes derOf(const T* object, I2d i2d, const char* what) {
    unsigned char* out = nullptr;
    const int n = i2d(const_cast<T*>(object), &out);
    if (n <= 0) throw std::runtime_error(std::string(what) + " failed");
    Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}

Bytes certDer(const X509* cert);
std::string certPem(const X509* cert);
Cert certFromDer(const Bytes& der);
Cert certFromPem(const std::string& pem);
Bytes crlDer(const X509_CRL* crl);
std::string crlPem(const X509_CRL* crl);
std::string keyPem(const EVP_PKEY* key);   // unencrypted PKCS#8
Bytes publicKeyDer(const EVP_PKEY* key);   // SubjectPublicKeyInfo

// Standard base64 without line breaks, and back (nullopt-free: bad input gives empty bytes).
std::string base64(const Bytes& bytes);
std::string base64(const std::string& bytes);
Bytes unbase64(const std::string& text);
// base64url without padding (JWT parts).
std::string base64Url(const std::string& bytes);

std::string asString(const Bytes& bytes);
Bytes asBytes(const std::string& text);

// Writes bytes to a file; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace testsupport::pki
