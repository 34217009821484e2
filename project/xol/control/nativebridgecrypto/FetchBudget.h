#pragma once
// The outward reads of one validation (OCSP, CRLs over http and ldap, CA issuers) share one overall
// deadline, and each certificate gets only a few URIs of each kind: the certificate validation lock, which
// ceremonies share, is never held for minutes by a certificate naming many dead servers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Nbc {

struct FetchLimits {
    int64_t overallMs = 20'000;       // every fetch of one validation or chain collection
    int64_t perFetchMs = 10'000;      // one fetch, within what is left of the overall deadline
    size_t urisPerCertificate = 4;    // per kind: OCSP responders, CRL URIs, CA-issuer URLs
};

// The limits in force; tests change them and put them back with resetFetchLimits.
FetchLimits& fetchLimits();
void resetFetchLimits();

// Opens the deadline of one validation on this thread (nested scopes share the outermost one).
class FetchBudgetScope {
public:
    FetchBudgetScope();
    ~FetchBudgetScope();
    FetchBudgetScope(const FetchBudgetScope&) = delete;
    FetchBudgetScope& operator=(const FetchBudgetScope&) = delete;
};

// Milliseconds the next fetch may take: at most perFetchMs and what is left of the open deadline; 0 once it
// has passed. -1 when no validation is open on this thread (the caller's own limits apply).
int64_t fetchTimeLeftMs();

// Keeps the first urisPerCertificate URIs.
void capUris(std::vector<std::string>& uris);

}  // namespace Nbc
