#pragma once
// The certificate-store module: the user's signing certificates and hash signing with a stored key (the
// chain from the store is the certificate services' getCertificateTrustChain), as plain heap blocks and an int result code (0 success,
// -1 failure), so that callers need no framework types. Framework exceptions never leave these functions.
namespace NatModLib {

// NULL-terminated array of malloc'ed Base64 DER texts; release with freeCertificateList.
char** getCertificateList(int* result);
// Failures of signHash that the caller tells apart from the others (-1).
inline constexpr int kSignCancelled = -2;     // the user cancelled the PIN prompt of the key
inline constexpr int kSignKeyNotFound = -3;   // the certificate has no usable private key
// Base64 RSA/SHA-256 signature of a Base64 digest with the key of a listed certificate; the caller frees it.
char* signHash(int* result, const char* certificate, const char* hash);
void freeCertificateList(char** list);

}  // namespace NatModLib
