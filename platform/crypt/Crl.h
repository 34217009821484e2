#pragma once
// CRL contexts and the CRL calls: parse, keep in stores (system stores persist them beside their
// certificates), find by issuer, scope, time and entry checks.
#include "platform/crypt/Types.h"

namespace platform::crypt {

struct CrlObject;

struct CRL_ENTRY {
    Bytes serialNumber;   // least significant byte first
    FILETIME revocationDate;
    std::vector<CERT_EXTENSION> extensions;
};

struct CRL_INFO {
    DWORD version = 0;    // 0 for v1, 1 for v2
    CRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm;
    CERT_NAME_BLOB issuer;
    FILETIME thisUpdate;
    FILETIME nextUpdate;  // zero when the CRL has none
    std::vector<CRL_ENTRY> entries;
    std::vector<CERT_EXTENSION> extensions;
};

struct CRL_CONTEXT {
    DWORD encodingType = X509_ASN_ENCODING;
    const BYTE* encoded = nullptr;
    DWORD encodedSize = 0;
    const CRL_INFO* info = nullptr;
    HCERTSTORE store = nullptr;
};
using PCCRL_CONTEXT = const CRL_CONTEXT*;

constexpr DWORD CRL_FIND_ANY = 0;
constexpr DWORD CRL_FIND_ISSUED_BY = 1;
constexpr DWORD CRL_FIND_EXISTING = 2;

constexpr DWORD CRL_FIND_ISSUED_BY_AKI_FLAG = 0x1;
constexpr DWORD CRL_FIND_ISSUED_BY_SIGNATURE_FLAG = 0x2;
constexpr DWORD CRL_FIND_ISSUED_BY_DELTA_FLAG = 0x4;
constexpr DWORD CRL_FIND_ISSUED_BY_BASE_FLAG = 0x8;

constexpr DWORD CRYPT_E_NO_REVOCATION_CHECK = 0x80092012;
constexpr DWORD CRYPT_E_REVOCATION_OFFLINE = 0x80092013;
constexpr DWORD CRYPT_E_REVOKED = 0x80092010;
constexpr DWORD CERT_E_CRITICAL = 0x800B0105;   // an unknown extension marked critical

// Null on failure (CRYPT_E_ASN1_BADTAG for bytes that are not a CRL).
PCCRL_CONTEXT CertCreateCRLContext(DWORD encoding, const BYTE* der, DWORD size);
PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT crl);
BOOL CertFreeCRLContext(PCCRL_CONTEXT crl);

// The same CRL is one of the same issuer, kind (base or delta) and issuing distribution point.
// NEW fails with CRYPT_E_EXISTS when it is there; NEWER when the copy there is at least as recent
// (thisUpdate); REPLACE_EXISTING replaces it; USE_EXISTING hands out the copy there; ALWAYS adds.
BOOL CertAddCRLContextToStore(HCERTSTORE store, PCCRL_CONTEXT crl, DWORD disposition, PCCRL_CONTEXT* storeContext);
BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size, DWORD disposition,
                              PCCRL_CONTEXT* storeContext);
// Frees `previous`; null at the end (CRYPT_E_NOT_FOUND).
PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE store, PCCRL_CONTEXT previous);
// CRL_FIND_ANY; CRL_FIND_ISSUED_BY with a PCCERT_CONTEXT issuer (null: every CRL) and the flags
// SIGNATURE (the CRL verifies with the issuer's key), BASE and DELTA (kinds kept; neither: both),
// AKI (the CRL's authority key identifier, when present, names the issuer's key);
// CRL_FIND_EXISTING with a PCCRL_CONTEXT (the same CRL in the sense above).
PCCRL_CONTEXT CertFindCRLInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                 const void* para, PCCRL_CONTEXT previous);
// Removes the CRL from its store and frees the context.
BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT crl);

// Whether the CRL's scope (issuing distribution point) covers the certificate.
BOOL CertIsValidCRLForCertificate(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, DWORD flags, void* reserved);
// -1 before thisUpdate, +1 after nextUpdate (when present), 0 inside; null time: now.
LONG CertVerifyCRLTimeValidity(const FILETIME* time, const CRL_INFO* info);
// TRUE with *entry the certificate's entry (null when not listed). An entry matches on serial number
// and on the certificate's issuer: the CRL's issuer, or the certificate-issuer entry extension of an
// indirect CRL. The entry lives as long as the CRL context. A CRL that carries, on itself or on any
// entry, a critical extension this layer does not know says nothing: CERT_E_CRITICAL.
BOOL CertFindCertificateInCRL(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, DWORD flags, void* reserved,
                              const CRL_ENTRY** entry);

}  // namespace platform::crypt
