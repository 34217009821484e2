#pragma once
// Accepted OCSP responses for the life of the library, keyed by the DER certificate id, and the
// freshness rule. Touched only under the certificate validation lock.
#include <map>
#include <optional>

#include "project/xol/control/nativebridgecrypto/OcspCertIdHolder.h"

namespace Nbc {

constexpr int64_t DEFAULT_EXPIRATION = 300;   // life of a response without nextUpdate, from thisUpdate

enum OcspStatus { kOcspGood = 0, kOcspRevoked = 1, kOcspNoEntry = 2 };

struct OcspCacheEntry {
    Bytes response;              // DER of the whole OCSP response
    int32_t status = kOcspGood;  // kOcspGood or kOcspRevoked
    int64_t nextUpdate = -1;     // -1 when absent or unreadable
    int64_t thisUpdate = -1;     // -1 when unreadable
    int64_t revocationTime = -1; // kOcspRevoked: when; -1 when unreadable
};

// True when a response of these times covers the signing time (-1: now). No lower bound.
bool is_ocsp_up_to_date(int64_t thisUpdate, int64_t nextUpdate, int64_t signingTime);

class OcspCache {
public:
    // The usable entry for the id at the signing time; an entry out of date now (-1) is dropped.
    std::optional<OcspCacheEntry> find(const OcspCertIdHolder& id, int64_t signingTime);
    // Stores or replaces the entry of the id; the times are the single response's (null when absent), the
    // revocation time that of a REVOKED status.
    void add(const OcspCertIdHolder& id, const OCSP_RESPONSE* response, int32_t status, const ASN1_TIME* nextUpdate,
             const ASN1_TIME* thisUpdate, const ASN1_TIME* revocationTime = nullptr);
    // Stores an entry as it is (times already converted).
    void add(const Bytes& idDer, OcspCacheEntry entry);
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    std::map<Bytes, OcspCacheEntry> entries_;
};

// The process-wide cache.
OcspCache& ocspCache();

// 0 GOOD, 1 REVOKED, 2 no usable entry. A revocation later than the signing time counts as GOOD at that
// time. When the result is not 2 and `out` is given, *out receives a decoded copy of the response.
int lookupOcspStatus(const OcspCertIdHolder& id, int64_t signingTime, OcspResponseHolder* out);

}  // namespace Nbc
