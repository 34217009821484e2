#pragma once
// Certificate contexts: parse, duplicate, free, and their properties.
#include <optional>

#include "platform/crypt/Types.h"

namespace platform::crypt {

// Null on failure (CRYPT_E_ASN1_BADTAG for bytes that are not a certificate).
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* der, DWORD size);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT cert);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert);

// Two-call read of a property. CERT_KEY_PROV_INFO_PROP_ID comes in the form of encodeKeyProvInfo;
// CERT_FRIENDLY_NAME_PROP_ID as UTF-16LE with its terminating zero; CERT_SHA1_HASH_PROP_ID and
// CERT_MD5_HASH_PROP_ID are computed. A missing property fails with CRYPT_E_NOT_FOUND.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, BYTE* data, DWORD* size);
// Sets (value given) or removes (null) a property; a context of a system store writes through.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD flags, const Bytes* value);

Bytes encodeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info);
std::optional<CRYPT_KEY_PROV_INFO> decodeKeyProvInfo(const BYTE* data, size_t size);
// Convenience forms of the two calls above.
std::optional<CRYPT_KEY_PROV_INFO> getKeyProvInfo(PCCERT_CONTEXT cert);
BOOL setKeyProvInfo(PCCERT_CONTEXT cert, const CRYPT_KEY_PROV_INFO& info);
BOOL setFriendlyName(PCCERT_CONTEXT cert, const std::u16string& name);
std::u16string getFriendlyName(PCCERT_CONTEXT cert);   // empty when absent

}  // namespace platform::crypt
