#pragma once
// The certificate-store module: the user's signing certificates and hash signing with a stored key (the
// chain from the store is the certificate services' getCertificateTrustChain), as plain heap blocks and an int result code (0 success,
// -1 failure), so that callers need no framework types. Framework exceptions never leave these functions.
#include <cstddef>
#include <memory>
#include <vector>

namespace NatModLib {

// NULL-terminated array of malloc'ed Base64 DER texts; release with freeCertificateList.
char** getCertificateList(int* result);
// Base64 RSA/SHA-256 signature of a Base64 digest with the key of a listed certificate; the caller frees it.
char* signHash(int* result, const char* certificate, const char* hash);
void freeCertificateList(char** list);

// A listed certificate's key, found in the store and opened once (its key checked against the certificate);
// the key stays open, and decoded, while this object lives, so a ceremony signs many digests with one opening.
class SigningKey {
public:
    // nullptr (logged) when the certificate is not in the store or its key cannot be opened.
    static std::unique_ptr<SigningKey> open(const unsigned char* der, size_t size);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    // RSA/SHA-256 signature of a finished SHA-256 digest; empty (logged) on failure.
    std::vector<unsigned char> signDigest(const unsigned char* digest, size_t size);

private:
    struct Impl;
    explicit SigningKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace NatModLib
