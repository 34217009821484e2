#pragma once
// Typed decoders for the DER structures the callers pick apart, one per structure type they name.
// Each takes the encoding (X509_ASN_ENCODING, with or without PKCS_7_ASN_ENCODING) and the DER of
// one value, fills the record and returns TRUE; on failure the record is left empty and the last
// error is CRYPT_E_ASN1_BADTAG (unexpected tag), CRYPT_E_ASN1_EOD (truncated),
// CRYPT_E_ASN1_CORRUPT (malformed, trailing bytes), CRYPT_E_ASN1_LARGE (integer out of range),
// ERROR_INVALID_PARAMETER or ERROR_FILE_NOT_FOUND (an encoding other than X.509).
#include "platform/crypt/Types.h"

namespace platform::crypt {

// "2.5.29.15": the key-usage bit string as encoded.
BOOL CryptDecodeKeyUsage(DWORD encoding, const BYTE* data, DWORD size, CRYPT_BIT_BLOB* out);
// "2.5.29.31".
BOOL CryptDecodeCrlDistPoints(DWORD encoding, const BYTE* data, DWORD size, CRL_DIST_POINTS_INFO* out);
// "1.3.6.1.5.5.7.1.1".
BOOL CryptDecodeAuthorityInfoAccess(DWORD encoding, const BYTE* data, DWORD size, CERT_AUTHORITY_INFO_ACCESS* out);
// "2.5.29.32", and the older "2.5.29.3" read with the same structure.
BOOL CryptDecodeCertPolicies(DWORD encoding, const BYTE* data, DWORD size, CERT_POLICIES_INFO* out);
// "2.5.29.36".
BOOL CryptDecodePolicyConstraints(DWORD encoding, const BYTE* data, DWORD size, CERT_POLICY_CONSTRAINTS_INFO* out);
// "2.5.29.54" (SkipCerts): an INTEGER within int32.
BOOL CryptDecodeInhibitAnyPolicy(DWORD encoding, const BYTE* data, DWORD size, int* out);
// "2.5.29.21": the CRLReason ENUMERATED as an integer.
BOOL CryptDecodeCrlReasonCode(DWORD encoding, const BYTE* data, DWORD size, int* out);
// "2.5.29.10" (the older form with a subject type) and "2.5.29.19".
BOOL CryptDecodeBasicConstraints(DWORD encoding, const BYTE* data, DWORD size, CERT_BASIC_CONSTRAINTS_INFO* out);
BOOL CryptDecodeBasicConstraints2(DWORD encoding, const BYTE* data, DWORD size, CERT_BASIC_CONSTRAINTS2_INFO* out);
// "2.5.29.28".
BOOL CryptDecodeIssuingDistPoint(DWORD encoding, const BYTE* data, DWORD size, CRL_ISSUING_DIST_POINT* out);

// RSA_CSP_PUBLICKEYBLOB: the RSAPublicKey of a certificate's key bits as a PUBLICKEYBLOB (CALG_RSA_KEYX,
// "RSA1", bit length = the modulus bytes * 8, integers least significant byte first).
BOOL CryptDecodeRsaPublicKeyBlob(DWORD encoding, const BYTE* data, DWORD size, Bytes* blob);
// X509_DSS_PUBLICKEY: the public value y of a DSA key's bits, least significant byte first.
BOOL CryptDecodeDssPublicKey(DWORD encoding, const BYTE* data, DWORD size, CRYPT_UINT_BLOB* y);
// X509_DSS_PARAMETERS: p, q and g of a DSA algorithm identifier's parameters.
BOOL CryptDecodeDssParameters(DWORD encoding, const BYTE* data, DWORD size, CERT_DSS_PARAMETERS* out);

}  // namespace platform::crypt
