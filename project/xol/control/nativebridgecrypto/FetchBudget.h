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

// Milliseconds the next fetch may take: at most perFetchMs and what is left of the open deadline; 0 once it
// has passed. Outside a validation, what is left of the caller's deadline, or -1 without one (the fetch's own
// limits apply).
int64_t fetchTimeLeftMs();

// Keeps the first urisPerCertificate URIs.
void capUris(std::vector<std::string>& uris);

}  // namespace Nbc
