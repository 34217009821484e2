/*
 * Sorts the error code of a failed signing call into one of three exceptions and does not return.
 */
#include "common/lib/framework/cryptocapi/SigningErrors.h"

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "platform/crypt/Types.h"

namespace Korvath::Crypto {

namespace pc = platform::crypt;

namespace {
constexpr uint32_t kErrorCancelled = 0x4C7;
}  // namespace

void throwSigningFailure(uint32_t error, const char* api, const char* function, int line) {
    if (error == pc::NTE_NO_KEY || error == pc::NTE_BAD_KEYSET || error == pc::NTE_KEYSET_NOT_DEF)
        throw KeyNotFoundException(error);
    // A cancelled prompt can show up as either code, so both must be tested before the general
    // failure below.
    if (error == kErrorCancelled || error == pc::SCARD_W_CANCELLED_BY_USER) throw LoginCancelException(u"CAPI");
    throw CAPIInternalFunctionFailedException(String(api), error, u"CAPI", String(function), line, String(__FILE__));
}

}  // namespace Korvath::Crypto
