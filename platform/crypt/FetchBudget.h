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

// The deadline of the caller's own work on this thread (an update run that gives up on a call it made):
// every fetch of the thread ends by it, inside a validation or not, and a validation that only gets the
// validation lock after it does not run. Scopes nest; the innermost one is in force.
class CallerDeadlineScope {
public:
    // `millisecondsLeft` from now; negative: no deadline of the caller's.
    explicit CallerDeadlineScope(int64_t millisecondsLeft);
    ~CallerDeadlineScope();
    CallerDeadlineScope(const CallerDeadlineScope&) = delete;
    CallerDeadlineScope& operator=(const CallerDeadlineScope&) = delete;

private:
    bool hadDeadline_;
    int64_t previous_;
};

// The caller's deadline on this thread has passed.
bool callerDeadlinePassed();

// Opens the deadline of one validation on this thread (nested scopes share the outermost one); it ends no
// later than the caller's deadline.
class FetchBudgetScope {
public:
    FetchBudgetScope();
    ~FetchBudgetScope();
    FetchBudgetScope(const FetchBudgetScope&) = delete;
    FetchBudgetScope& operator=(const FetchBudgetScope&) = delete;
};

// Milliseconds the next fetch (or wait) may take: at most `perFetchMs` and what is left of the open
// deadline; 0 once it has passed. Outside a validation, what is left of the caller's deadline, or -1 without
// one (the fetch's own limits apply). Read again before every blocking call.
int64_t fetchTimeLeftMs(int64_t perFetchMs);

// Keeps the first urisPerCertificate URIs.
void capUris(std::vector<std::string>& uris);

}  // namespace platform::crypt
