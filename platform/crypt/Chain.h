#pragma once
// The certificate chain engine: chains built by OpenSSL's verifier from the engine's stores, with
// each element's findings as CERT_TRUST_* bits, revocation by CRL, and the basic-constraints policy.
#include <cstdint>

#include "platform/crypt/Crl.h"

namespace platform::crypt {

struct ChainEngineObject;
using HCERTCHAINENGINE = ChainEngineObject*;

// ---- trust bits ----
constexpr DWORD CERT_TRUST_NO_ERROR = 0x0;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr DWORD CERT_TRUST_IS_REVOKED = 0x4;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr DWORD CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr DWORD CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x40;
constexpr DWORD CERT_TRUST_IS_CYCLIC = 0x80;
constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x100;
constexpr DWORD CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
constexpr DWORD CERT_TRUST_IS_OFFLINE_REVOCATION = 0x1000000;

constexpr DWORD CERT_TRUST_HAS_NAME_MATCH_ISSUER = 0x4;
constexpr DWORD CERT_TRUST_IS_SELF_SIGNED = 0x8;

// ---- chain flags ----
constexpr DWORD CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL = 0x4;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_END_CERT = 0x10000000;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CHAIN = 0x20000000;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT = 0x40000000;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY = 0x80000000;
// This platform's own: the chain is built and judged without checking its signatures or times, for a caller
// that verifies the same chain itself and checks it again when that verification cannot vouch for it.
constexpr DWORD CERT_CHAIN_SIGNATURES_LEFT_TO_CALLER = 0x00100000;

constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
constexpr DWORD USAGE_MATCH_TYPE_OR = 1;

constexpr DWORD CERT_E_UNTRUSTEDROOT = 0x800B0109;
constexpr DWORD TRUST_E_BASIC_CONSTRAINTS = 0x80096019;

// Engine configuration. Null stores: the user's and machine's ROOT are trusted, and their CA and
// MY stores serve as intermediates besides the additional stores.
struct CERT_CHAIN_ENGINE_CONFIG {
    DWORD cbSize = 48;
    HCERTSTORE hRestrictedRoot = nullptr;    // not modelled
    HCERTSTORE hRestrictedTrust = nullptr;   // not modelled
    HCERTSTORE hRestrictedOther = nullptr;   // not modelled
    std::vector<HCERTSTORE> additionalStores;
    DWORD dwFlags = 0;
    DWORD dwUrlRetrievalTimeout = 0;         // milliseconds; 0: 15 s
    DWORD MaximumCachedCertificates = 0;
    DWORD CycleDetectionModulus = 0;
    HCERTSTORE hExclusiveRoot = nullptr;     // when set, the only trusted roots
    HCERTSTORE hExclusiveTrustedPeople = nullptr;
};

struct CERT_USAGE_MATCH {
    DWORD dwType = USAGE_MATCH_TYPE_AND;
    std::vector<std::string> usageIdentifiers;   // extended key usage OIDs
};

struct CERT_CHAIN_PARA {
    DWORD cbSize = 16;
    CERT_USAGE_MATCH RequestedUsage;
};

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus = 0;
    DWORD dwInfoStatus = 0;
};

struct CERT_REVOCATION_CRL_INFO {
    PCCRL_CONTEXT pBaseCrlContext = nullptr;
    PCCRL_CONTEXT pDeltaCrlContext = nullptr;
    const CRL_ENTRY* pCrlEntry = nullptr;   // the certificate's entry when it is revoked
    bool fDeltaCrlEntry = false;
};

struct CERT_REVOCATION_INFO {
    DWORD dwRevocationResult = 0;   // 0, CRYPT_E_REVOKED, CRYPT_E_NO_REVOCATION_CHECK, CRYPT_E_REVOCATION_OFFLINE
    const CERT_REVOCATION_CRL_INFO* pCrlInfo = nullptr;
};

struct CERT_CHAIN_ELEMENT {
    PCCERT_CONTEXT pCertContext = nullptr;
    CERT_TRUST_STATUS TrustStatus;
    const CERT_REVOCATION_INFO* pRevocationInfo = nullptr;   // null when revocation was not checked
};

struct CERT_SIMPLE_CHAIN {
    CERT_TRUST_STATUS TrustStatus;
    std::vector<CERT_CHAIN_ELEMENT> elements;   // end certificate first
};

struct CERT_CHAIN_CONTEXT {
    CERT_TRUST_STATUS TrustStatus;
    std::vector<CERT_SIMPLE_CHAIN> chains;      // always one here
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

// Policies are named by small integers in the place of an OID text.
using CERT_CHAIN_POLICY_ID = uintptr_t;
constexpr CERT_CHAIN_POLICY_ID CERT_CHAIN_POLICY_BASE = 1;
constexpr CERT_CHAIN_POLICY_ID CERT_CHAIN_POLICY_BASIC_CONSTRAINTS = 5;

constexpr DWORD BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_CA_FLAG = 0x80000000;
constexpr DWORD BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_END_ENTITY_FLAG = 0x40000000;

struct CERT_CHAIN_POLICY_PARA {
    DWORD cbSize = 12;
    DWORD dwFlags = 0;
    void* pvExtraPolicyPara = nullptr;
};

struct CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize = 20;
    DWORD dwError = 0;
    LONG lChainIndex = -1;
    LONG lElementIndex = -1;
    void* pvExtraPolicyStatus = nullptr;
};

BOOL CertCreateCertificateChainEngine(const CERT_CHAIN_ENGINE_CONFIG* config, HCERTCHAINENGINE* engine);
void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine);

// Null engine: the default engine of the current user. Null time: now. The chain is judged at the
// time; CRLs must be current at it. Revocation is checked only with a REVOCATION_CHECK flag.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, const FILETIME* time,
                             HCERTSTORE additionalStore, const CERT_CHAIN_PARA* para, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chain);
PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);

// BASIC_CONSTRAINTS: each element with a basic-constraints extension must be a CA, except the first,
// which must be what the CA / END_ENTITY flags ask (either when neither or both are given); a path
// length constraint bounds the CA certificates below it. BASE: the chain's trust errors as a code.
// FALSE only when the policy cannot be run; the verdict is in status->dwError.
BOOL CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_ID policy, PCCERT_CHAIN_CONTEXT chain,
                                      const CERT_CHAIN_POLICY_PARA* para, CERT_CHAIN_POLICY_STATUS* status);

}  // namespace platform::crypt
