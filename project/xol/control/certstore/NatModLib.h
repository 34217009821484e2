#pragma once
// The certificate-store module: the user's signing certificates and hash signing with a stored key (the
// chain from the store is the certificate services' getCertificateTrustChain), as plain heap blocks and an int result code (0 success,
// -1 failure), so that callers need no framework types. Framework exceptions never leave these functions.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace NatModLib {

// NULL-terminated array of malloc'ed Base64 DER texts; release with freeCertificateList.
char** getCertificateList(int* result);
// Failures of signHash that the caller tells apart from the others (-1).
inline constexpr int kSignCancelled = -2;     // the user cancelled the PIN prompt of the key
inline constexpr int kSignKeyNotFound = -3;   // the certificate has no usable private key
// Base64 RSA/SHA-256 signature of a Base64 digest with the key of a listed certificate; the caller frees it.
char* signHash(int* result, const char* certificate, const char* hash);
void freeCertificateList(char** list);

class SigningKey;

// One listing of the user's signing certificates: their Base64 DER texts, and the key of any of them opened
// without listing the store again.
class SigningIds {
public:
    // nullptr (logged) when the store cannot be listed.
    static std::unique_ptr<SigningIds> list();
    ~SigningIds();
    SigningIds(const SigningIds&) = delete;
    SigningIds& operator=(const SigningIds&) = delete;
    // An entry that cannot be read is left out (logged).
    const std::vector<std::string>& texts() const;
    // nullptr (logged) when the certificate is not in the listing or its key cannot be opened; result, when
    // given, gets kSignKeyNotFound or kSignCancelled where that is why, otherwise -1.
    std::unique_ptr<SigningKey> open(const unsigned char* der, size_t size, int* result = nullptr) const;

private:
    struct Impl;
    explicit SigningIds(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A listed certificate's key, found in the store and opened once (its key checked against the certificate);
// the key stays open, and decoded, while this object lives, so a ceremony signs many digests with one opening.
class SigningKey {
public:
    // Lists the store and opens the key: SigningIds::list() then open().
    static std::unique_ptr<SigningKey> open(const unsigned char* der, size_t size, int* result = nullptr);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    // RSA/SHA-256 signature of a finished SHA-256 digest; empty (logged) on failure, with result (when given)
    // set as open() sets it.
    std::vector<unsigned char> signDigest(const unsigned char* digest, size_t size, int* result = nullptr);

private:
    friend class SigningIds;
    struct Impl;
    explicit SigningKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace NatModLib
