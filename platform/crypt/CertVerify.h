#pragma once
// Checks and reads on certificates: key length, extensions, name comparison, time validity and
// signatures.
#include "platform/crypt/Types.h"

namespace platform::crypt {

// Key bits of an RSA or DSA public key; 0 on failure.
DWORD CertGetPublicKeyLength(DWORD encoding, const CERT_PUBLIC_KEY_INFO* info);
// First extension with the identifier; null when none.
const CERT_EXTENSION* CertFindExtension(const char* oid, const std::vector<CERT_EXTENSION>& extensions);
// DER equality of two names.
BOOL CertCompareCertificateName(DWORD encoding, const CERT_NAME_BLOB* a, const CERT_NAME_BLOB* b);
// -1 before notBefore, +1 after notAfter, 0 inside; null time: now.
LONG CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info);
// The signature of a signed structure (certificate, CRL or request) checked with a public key.
// NTE_BAD_SIGNATURE on mismatch; CRYPT_E_ASN1_BADTAG for input that is not a signed structure;
// NTE_BAD_ALGID for an unknown signature algorithm.
BOOL CryptVerifyCertificateSignature(HCRYPTPROV prov, DWORD encoding, const BYTE* encoded, DWORD size,
                                     const CERT_PUBLIC_KEY_INFO* publicKey);
// Clears from *flags the checks (SIGNATURE 0x1, TIME_VALIDITY 0x2, REVOCATION 0x4) that pass. The
// revocation check reads the current base CRLs of the issuer, signed by it, in the issuer's store:
// without one it leaves 0x4 set and adds CERT_STORE_NO_CRL_FLAG; a CRL listing the subject leaves 0x4.
BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer, DWORD* flags);
// First bytes of the key-usage bit string; FALSE with last error 0 when there is no key usage.
BOOL CertGetIntendedKeyUsage(DWORD encoding, const CERT_INFO* info, BYTE* usage, DWORD size);

}  // namespace platform::crypt
