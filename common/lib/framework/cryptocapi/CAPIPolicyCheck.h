#pragma once
// Certificate-policy processing of a built chain (the valid policy tree with the explicit-policy,
// inhibit-anyPolicy and path-length counters), with tolerant name chaining; inputs from the registry
// key "...\TrustPoints\PathProcessingInputs".
#include <string>
#include <vector>

#include "platform/crypt/Chain.h"

namespace Korvath::Crypto {

// True when some simple chain passes; namesExact false when an issuer name matched only tolerantly.
bool processCertificatePolicies(platform::crypt::PCCERT_CHAIN_CONTEXT chain, bool& namesExact);
bool readInitialExplicitPolicy();
// The user-initial-policy-set: anyPolicy when the value is missing, empty when it is present but
// unreadable; otherwise its ";"-separated identifiers, empty pieces skipped.
std::vector<std::string> readInitialPolicySet();
// Distinguished names as text compared component by component, ignoring case, surrounding and doubled
// blanks and double quotes around a value.
bool namesMatch(const std::u16string& a, const std::u16string& b);

}  // namespace Korvath::Crypto
