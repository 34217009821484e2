#pragma once
// The log hook of the CryptoAPI code: "| FW CAPI | " traces at level 16.
#include <cstdarg>

namespace Korvath::Crypto {

using CapiLogFunction = void (*)(int level, const char* format, ...);

// Replaces the hook; the default writes the formatted text to standard output.
void setCapiLogFunction(CapiLogFunction function);
CapiLogFunction capiLogFunction();
// Restores the default hook; for tests.
void resetCapiLogFunctionForTesting();

// One "| FW CAPI | " line at level 16; outside text only as an argument.
void capiTrace(const char* format, ...);

}  // namespace Korvath::Crypto
