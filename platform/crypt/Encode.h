#pragma once
// Typed encoders (X509_NAME, key usage) and the signing encoder of certificates and certificate
// requests. All outputs use the two-call pattern (out null: *size gets the size; too small:
// ERROR_MORE_DATA).
#include "platform/crypt/Types.h"

namespace platform::crypt {

// X509_NAME: RDNs in the given order; the attributes of one RDN in DER (sorted) order. Values of
// CERT_RDN_PRINTABLE_STRING must hold only printable-string characters
// (CRYPT_E_INVALID_PRINTABLE_STRING), CERT_RDN_IA5_STRING only 7-bit ones (CRYPT_E_INVALID_IA5_STRING);
// CERT_RDN_UTF8_STRING takes UTF-8. E_INVALIDARG for a bad object identifier or another value type.
BOOL CryptEncodeX509Name(DWORD encoding, const CERT_NAME_INFO& name, BYTE* out, DWORD* size);
// The DER of a Name of one RDN with one printable-string common name.
BOOL CryptEncodeCommonName(DWORD encoding, const std::string& commonName, BYTE* out, DWORD* size);

// X509_KEY_USAGE: a named bit string, trailing zero bits dropped (bits beyond the stated unused
// ones are ignored).
BOOL CryptEncodeKeyUsage(DWORD encoding, const CRYPT_BIT_BLOB& usage, BYTE* out, DWORD* size);

// X509_CERT_TO_BE_SIGNED: encodes `info` and signs it with the provider's key of `keySpec`.
// The signature algorithm is `signatureAlgorithm` (null: info.signatureAlgorithm); the same
// identifier is written inside and outside the signed part. An RSA algorithm given for a DSA key
// (or the reverse) is replaced by the one of the same hash for the key's type. Serial: the
// little-endian content octets of info.serialNumber, kept positive. Errors: those of the key
// lookup (NTE_NO_KEY, NTE_BAD_KEYSET), CRYPT_E_UNKNOWN_ALGO, NTE_BAD_ALGID (hash the key type cannot
// use), E_INVALIDARG (a name or key info that is not DER), NTE_FAIL.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD keySpec, DWORD encoding, const CERT_INFO& info,
                                   const CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, BYTE* out, DWORD* size);
// X509_CERT_REQUEST_TO_BE_SIGNED: a PKCS#10 request with no attributes; the algorithm is required.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD keySpec, DWORD encoding, const CERT_REQUEST_INFO& info,
                                   const CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, BYTE* out, DWORD* size);

}  // namespace platform::crypt
