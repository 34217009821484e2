#pragma once
// The outward reads of one certificate validation (CRLs, OCSP answers, CA issuers, over http and ldap)
// share one overall deadline, and each certificate gets only its first few URLs of each kind: a
// certificate naming many dead servers cannot hold a validation, or the lock around it, for minutes. The
// chain engine, the framework's CRL check and the certificate services all count against it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::crypt {

struct FetchLimits {
    int64_t overallMs = 20'000;       // every fetch of one validation or chain collection
    int64_t perFetchMs = 10'000;      // one fetch of the certificate services (the chain engine has its own)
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

// Milliseconds the next fetch (or wait) may take: at most `perFetchMs` and what is left of the open
// deadline; 0 once it has passed. -1 when no validation is open on this thread (the caller's own limits
// apply). Read again before every blocking call.
int64_t fetchTimeLeftMs(int64_t perFetchMs);

// Keeps the first urisPerCertificate URIs.
void capUris(std::vector<std::string>& uris);

}  // namespace platform::crypt
