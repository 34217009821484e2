#pragma once
// Certificate stores: system stores ("MY", "CA", "ROOT", "SPC", ... per user or machine, kept under
// the platform root), memory stores and message stores.
#include "platform/crypt/Types.h"

namespace platform::crypt {

// `para`: CERT_STORE_PROV_SYSTEM_A a const char* name, CERT_STORE_PROV_SYSTEM_W a const char16_t*
// name, CERT_STORE_PROV_MSG an HCRYPTMSG, CERT_STORE_PROV_MEMORY nothing. System stores take the
// location in `flags` (CERT_SYSTEM_STORE_CURRENT_USER when none) and CERT_STORE_READONLY_FLAG.
HCERTSTORE CertOpenStore(DWORD storeProvider, DWORD encoding, HCRYPTPROV prov, DWORD flags, const void* para);
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV prov, const char16_t* name);
HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV prov, const char* name);
HCERTSTORE CertDuplicateStore(HCERTSTORE store);
// Contexts taken from the store stay valid after it is closed, with or without the force flag.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

// Frees `previous`; null at the end (CRYPT_E_NOT_FOUND).
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// `para` by find type: CERT_FIND_ANY nothing; CERT_FIND_EXISTING a PCCERT_CONTEXT;
// CERT_FIND_SUBJECT_NAME / CERT_FIND_ISSUER_NAME a const CERT_NAME_BLOB*; CERT_FIND_SHA1_HASH a
// const Bytes*; CERT_FIND_SUBJECT_STR_W / CERT_FIND_ISSUER_STR_W a const char16_t* (case-insensitive
// substring of the name's text); CERT_FIND_SUBJECT_CERT a const CERT_INFO* (issuer and serial).
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* para, PCCERT_CONTEXT previous);
// By the issuer and serial number of `certId`.
PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding, const CERT_INFO* certId);
// A certificate whose subject is the subject's issuer. `flags` in: checks wanted
// (CERT_STORE_SIGNATURE_FLAG, _TIME_VALIDITY_FLAG, _REVOCATION_FLAG); out: the checks that failed.
PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE store, PCCERT_CONTEXT subject,
                                                 PCCERT_CONTEXT previousIssuer, DWORD* flags);

// Dispositions CERT_STORE_ADD_*; an existing copy is one with the same issuer and serial number.
// NEW and NEWER fail with CRYPT_E_EXISTS when a copy (NEWER: a copy at least as new) is there.
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* storeContext);
// Removes the certificate from its store and frees the context.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT cert);

}  // namespace platform::crypt
