#pragma once
// The one reading of a failed signing call, for local, message and broker signing alike: a key that
// is missing or whose container is gone is KeyNotFoundException, a cancelled PIN prompt is
// LoginCancelException, anything else names the failing call with its code.
#include <cstdint>

namespace Korvath::Crypto {

[[noreturn]] void throwSigningFailure(uint32_t error, const char* api, const char* function, int line);
#define KORVATH_SIGNING_FAIL(error, api, function) \
    ::Korvath::Crypto::throwSigningFailure(error, api, function, __LINE__)

}  // namespace Korvath::Crypto
