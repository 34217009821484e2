#pragma once
// The outward reads of one validation (OCSP, CRLs over http and ldap, CA issuers) share one overall
// deadline, and each certificate gets only a few URIs of each kind: the certificate validation lock, which
// ceremonies share, is never held for minutes by a certificate naming many dead servers. The budget is the
// platform's, which the framework's chain engine and CRL check count against too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypt/FetchBudget.h"

namespace Nbc {

using FetchLimits = platform::crypt::FetchLimits;

// The limits in force; tests change them and put them back with resetFetchLimits.
using platform::crypt::fetchLimits;
using platform::crypt::resetFetchLimits;

// Opens the deadline of one validation on this thread (nested scopes share the outermost one); it ends no
// later than the caller's deadline (CallerDeadlineScope).
using FetchBudgetScope = platform::crypt::FetchBudgetScope;
using CallerDeadlineScope = platform::crypt::CallerDeadlineScope;
using platform::crypt::callerDeadlinePassed;

// Milliseconds the next fetch may take: at most perFetchMs and what is left of the open deadline; 0 once it
// has passed. Outside a validation, what is left of the caller's deadline, or -1 without one (the fetch's own
// limits apply).
int64_t fetchTimeLeftMs();

// Keeps the first urisPerCertificate URIs.
using platform::crypt::capUris;

}  // namespace Nbc
