#pragma once
// The stand-in server's signing key: an RSA key and a self-signed certificate made at test time, signing
// with RSA PKCS#1 v1.5 over SHA-256.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace Ledrane {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

class SigningKey {
public:
    // A fresh RSA key of the given size with a self-signed certificate for commonName.
    explicit SigningKey(std::string_view commonName = "Ledrane token signer", int bits = 2048);
    // An existing key and its certificate (both referenced, not copied), e.g. one issued by a test PKI.
    SigningKey(EVP_PKEY* key, X509* certificate);

    const Bytes& certificateDer() const { return certificateDer_; }
    std::string certificateBase64() const;
    EVP_PKEY* key() const { return key_.get(); }

    Bytes sign(std::string_view data) const;
    // RSA PKCS#1 v1.5 decryption with the private key, block by block (the client encrypts for the server
    // in blocks of the key size).
    Bytes decrypt(const Bytes& data) const;

private:
    PkeyPtr key_;
    X509Ptr certificate_;
    Bytes certificateDer_;
};

// RSA PKCS#1 v1.5 SHA-256 verification with the public key of a DER certificate.
bool verifySignature(const Bytes& certificateDer, std::string_view data, const Bytes& signature);

std::string base64Encode(const Bytes& bytes);
std::string base64Encode(std::string_view bytes);
// Strict decoding; throws std::runtime_error for text that is not Base64.
Bytes base64Decode(std::string_view text);

}  // namespace Ledrane
