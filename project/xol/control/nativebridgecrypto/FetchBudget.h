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

// Opens the deadline of one validation on this thread (nested scopes share the outermost one).
using FetchBudgetScope = platform::crypt::FetchBudgetScope;

// Milliseconds the next fetch may take: at most perFetchMs and what is left of the open deadline; 0 once it
// has passed. -1 when no validation is open on this thread (the caller's own limits apply).
int64_t fetchTimeLeftMs();

// Keeps the first urisPerCertificate URIs.
using platform::crypt::capUris;

}  // namespace Nbc
