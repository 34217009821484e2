#pragma once
// Inside of chain engines and chain contexts, shared by the chain sources.
#include <atomic>
#include <deque>
#include <memory>

#include "platform/crypt/Chain.h"

namespace platform::crypt {

constexpr DWORD kDefaultUrlRetrievalTimeoutMs = 15000;

struct ChainEngineObject {
    HCERTSTORE exclusiveRoot = nullptr;
    std::vector<HCERTSTORE> additionalStores;
    DWORD timeoutMs = kDefaultUrlRetrievalTimeoutMs;
    ~ChainEngineObject();
};

struct ChainContextObject : CERT_CHAIN_CONTEXT {
    std::atomic<int> refs{1};
    // Owners of what the elements point at.
    std::deque<CERT_REVOCATION_INFO> revocationInfos;
    std::deque<CERT_REVOCATION_CRL_INFO> crlInfos;
    std::vector<PCCRL_CONTEXT> crls;
    ~ChainContextObject();
};

// What one element's revocation check found.
struct RevocationOutcome {
    DWORD errorBits = 0;     // CERT_TRUST_IS_REVOKED, _REVOCATION_STATUS_UNKNOWN, _IS_OFFLINE_REVOCATION
    DWORD result = 0;        // for CERT_REVOCATION_INFO
    PCCRL_CONTEXT crl = nullptr;   // owned by the caller afterwards
    const CRL_ENTRY* entry = nullptr;
};

struct RevocationSources {
    std::vector<HCERTSTORE> stores;   // searched for CRLs, in order
    HCERTSTORE cache = nullptr;       // where fetched CRLs go (the user's "CA")
    bool cacheOnly = false;
    DWORD timeoutMs = kDefaultUrlRetrievalTimeoutMs;
};

// Revocation of `cert` by a current base CRL of `issuer` (null: unknown) at `ticks` (since 1601).
RevocationOutcome checkRevocation(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, int64_t ticks,
                                  const RevocationSources& sources);

}  // namespace platform::crypt
